// Threads and mutexes.
#include "kelos.h"

#include <pthread.h>

#include <cstdlib>

int ZabOS_ThreadCreate(void* (*func)(void*), size_t stack_size, void* arg) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    // The caller receives no thread id and so can never join: the thread is always detached,
    // or its stack would stay allocated after it ends.
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0 && stack_size != 0) rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc == 0) {
        pthread_t tid;
        rc = pthread_create(&tid, &attr, func, arg);
    }
    pthread_attr_destroy(&attr);
    return rc;
}

void ZabOS_ThreadDestroy(void) {
    pthread_exit(nullptr);
}

void* ZabOS_CreateMutex(void) {
    auto* m = static_cast<pthread_mutex_t*>(std::calloc(1, sizeof(pthread_mutex_t)));
    if (m == nullptr) return nullptr;
    if (pthread_mutex_init(m, nullptr) != 0) {
        std::free(m);
        return nullptr;
    }
    return m;
}

int ZabOS_WaitForMutex(void* mutex) {
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex));
}

int ZabOS_ReleaseMutex(void* mutex) {
    return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

void ZabOS_DestroyMutex(void* mutex) {
    if (mutex == nullptr) return;
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(mutex));
    std::free(mutex);
}
