// Processes, users and the environment: forwards to the C library, the login-name lookup and a
// shell-free way to run a program.
#include "kelos.h"
#include "kelosp.h"

#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

extern char** environ;

namespace {

// Work buffer of the reentrant user-database lookups.
constexpr size_t kPwBufSize = 4096;

// The process title text that ZabOS_SetProcTitle formats.
std::mutex g_title_mutex;
char g_title[256];

}  // namespace

zabos_pid_t ZabOS_Fork(void) {
    return fork();
}

int ZabOS_system(const char* cmd) {
    return system(cmd);
}

int ZabOS_RunCommand(const char* const argv[]) {
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    pid_t pid = 0;
    // posix_spawnp reports a failed exec as its own result, so a missing program is -1 here
    // rather than a child that exits with some code.
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

void ZabOS_Exit(int status) {
    _exit(status);
}

zabos_pid_t ZabOS_GetProcessID(void) {
    return getpid();
}

zabos_tid_t ZabOS_GetThreadID(void) {
    return static_cast<zabos_tid_t>(pthread_self());
}

int ZabOS_GetUserName(char* username, size_t size) {
    if (username == nullptr || size == 0) return 1;
    username[0] = '\0';
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[kPwBufSize];
    int rc = getpwuid_r(getuid(), &pw, buf, sizeof buf, &found);
    if (rc != 0) return rc;
    if (found != nullptr && found->pw_name != nullptr) {
        size_t n = strnlen(found->pw_name, size - 1);
        std::memcpy(username, found->pw_name, n);
        username[n] = '\0';
    }
    return 0;
}

int ZabOS_GetUserIDFromUserName(const char* username, zabos_uid_t* uid_ptr) {
    if (username == nullptr || uid_ptr == nullptr) return EINVAL;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[kPwBufSize];
    int rc = getpwnam_r(username, &pw, buf, sizeof buf, &found);
    if (rc != 0) return rc;
    // An unknown user must not look like success with an unset id.
    if (found == nullptr) return ENOENT;
    *uid_ptr = found->pw_uid;
    return 0;
}

zabos_uid_t ZabOS_GetUserID(void) {
    return getuid();
}
zabos_uid_t ZabOS_GetEffectiveUserID(void) {
    return geteuid();
}
zabos_gid_t ZabOS_GetGroupID(void) {
    return getgid();
}
zabos_gid_t ZabOS_GetEffectiveGroupID(void) {
    return getegid();
}
int ZabOS_SetUserID(zabos_uid_t id) {
    return setuid(id);
}
int ZabOS_SetGroupID(zabos_gid_t id) {
    return setgid(id);
}
int ZabOS_SetEffectiveUserID(zabos_uid_t id) {
    return seteuid(id);
}
int ZabOS_SetEffectiveGroupID(zabos_gid_t id) {
    return setegid(id);
}

zabos_mode_t ZabOS_UMask(zabos_mode_t mode) {
    return umask(mode);
}

int ZabOS_chdir(const char* path) {
    return chdir(path);
}

int ZabOS_putenv(char* string) {
    return putenv(string);
}

unsigned int ZabOS_Sleep(unsigned int seconds) {
    return sleep(seconds);
}

char* ZabOS_GetPasswd(const char* prompt) {
    return getpass(prompt);
}

int ZabOS_SetProcTitleInit(int, char*[]) {
    return 0;
}

int ZabOS_SetProcTitle(const char* fmt, ...) {
    std::lock_guard lock(g_title_mutex);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_title, sizeof g_title, fmt, ap);
    va_end(ap);
    return 0;
}

void ZabOSP_GetProcTitle(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return;
    std::lock_guard lock(g_title_mutex);
    std::snprintf(buf, size, "%s", g_title);
}
