// The servlet bridge: the three native methods of ferrobridge.KelWWWInterface. initialize starts the
// configuration, the message catalog, the converter and the client services once; main serves one
// request through the same set-up and dispatcher as the CGI program and hands the reply to the
// Java response object; terminate stops what initialize started.
//
// No C++ exception leaves an entry: a failed allocation during a request becomes the memory
// message page, anything else a pending java.lang.RuntimeException. A Java exception raised by
// any JNI call (a lookup, a new string or array, one of the response's methods) ends the call with
// everything it held released, and stays pending for the caller. Strings cross as UTF-16 turned
// into real UTF-8; header bytes go over one byte per char, so the container writes the bytes that
// the CGI program writes.
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kelcsv.h"
#include "kelmsgs.h"
#include "kelwww.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"

namespace {

CONFIG Config;

// Library states. main runs only in Started; a failed initialize leaves Failed, whose leftovers
// (converter, mutex, ini text) terminate or the next initialize release.
enum class State { NotStarted, Failed, Started, Stopped };

// main holds it shared, initialize and terminate exclusive: a start or stop never overlaps a
// request. g_state is written under the exclusive hold only.
std::shared_mutex g_lock;
State g_state = State::NotStarted;

#ifdef KELBRIDGE_FAULTS
// Test builds: the next request throws after its dispatch (1 bad_alloc, 2 runtime_error).
std::atomic<int> g_fault{0};

void FaultPoint() {
    switch (g_fault.exchange(0)) {
        case 1:
            throw std::bad_alloc();
        case 2:
            throw std::runtime_error("fault point");
        default:
            break;
    }
}
#else
void FaultPoint() {}
#endif

// ---- Strings ----

void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 of UTF-16 text: a surrogate pair is one 4-byte character, a lone surrogate U+FFFD.
std::string Utf8Of(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            PutUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            PutUtf8(out, 0xFFFD);
        } else {
            PutUtf8(out, u);
        }
    }
    return out;
}

// A request string: its UTF-8 text, or absent for a null reference.
struct Text {
    bool present = false;
    std::string utf8;
    const char* get() const { return present ? utf8.c_str() : nullptr; }
};

// False when a Java exception is pending.
bool TextOf(JNIEnv* env, jstring js, Text& out) {
    out.present = js != nullptr;
    if (!out.present) return true;
    const jsize n = env->GetStringLength(js);
    std::u16string u(static_cast<size_t>(n), u'\0');
    env->GetStringRegion(js, 0, n, reinterpret_cast<jchar*>(u.data()));
    if (env->ExceptionCheck()) return false;
    out.utf8 = Utf8Of(u);
    return true;
}

// One char per byte, as the bytes of a header go over the wire.
std::u16string Widen(const std::string& bytes) {
    std::u16string u(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) u[i] = static_cast<unsigned char>(bytes[i]);
    return u;
}

// Raises cls with an ASCII message, unless an exception is already pending.
void Throw(JNIEnv* env, const char* cls, const std::string& message) {
    if (env->ExceptionCheck()) return;
    std::string ascii(message);
    for (char& ch : ascii)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) ch = '?';
    jclass c = env->FindClass(cls);
    if (c == nullptr) return;  // FindClass raised its own error
    env->ThrowNew(c, ascii.c_str());
    env->DeleteLocalRef(c);
}

// ---- Sessions ----

void FreeSession(SESSION* s) {
    if (s == nullptr) return;
    free(s->pszFunction);
    free(s->pszFrame);
    free(s->pszDateFmt);
    free(s->pszHtmlTag);
    delete s->pQueryList;
    delete s->pHuxCookieQueryList;
    delete s->pIECookieQueryList;
    delete s->pOutDrv;
    // The retrieval buffers belong to the request: a process that lives on must not keep them.
    free(s->pDocData);
    free(s->pResData);
    free(s->pSegData);
    delete s;
}

struct SessionFree {
    void operator()(SESSION* s) const { FreeSession(s); }
};
using SessionPtr = std::unique_ptr<SESSION, SessionFree>;

SessionPtr NewSession() {
    SessionPtr s(new SESSION());
    s->pOutDrv = new OutputDriver(&Config);
    return s;
}

// ---- Replies ----

struct FreeBuf {
    void operator()(char* p) const { free(p); }
};

// The reply of one request, made ready before the response object sees any of it, so that no
// allocation of ours can fail half-way through the hand-over.
struct Reply {
    std::vector<std::pair<std::u16string, std::u16string>> headers;
    std::unique_ptr<char, FreeBuf> data;
    std::string text;  // the body when data is not used
    size_t length = 0;
    const char* body() const { return data ? data.get() : text.data(); }
};

// The collected reply without Content-length; the CGI program's server error reply when it was
// left incomplete or cannot be assembled.
void Prepare(OutputDriver* out, Reply& r) {
    char* buf = nullptr;
    size_t len = 0;
    if (!out->incomplete() && out->getData(&buf, &len) == 0 && len <= 0x7FFFFFFF) {
        r.data.reset(buf);
        r.length = len;
        for (uint32_t i = 0; i < out->getNumHttpHeaders(); ++i) {
            const char* name = nullptr;
            const char* value = nullptr;
            out->getHttpHeader(i, &name, &value);
            if (name == nullptr || strcasecmp(name, "Content-length") == 0) continue;
            r.headers.emplace_back(Widen(name), Widen(value != nullptr ? value : ""));
        }
        return;
    }
    free(buf);
    r.headers.clear();
    r.headers.emplace_back(Widen("Status"), Widen("500 Internal Server Error"));
    r.headers.emplace_back(Widen("Content-type"), Widen("text/plain; charset=UTF-8"));
    r.text = std::string(ZabMSGS_GetMessageText(ZabMSGS_Row<2083>)) + "\n";
    r.length = r.text.size();
}

struct Methods {
    jmethodID setHttpHeader = nullptr;
    jmethodID setData = nullptr;
    jmethodID getMethod = nullptr;  // optional
    jmethodID isSecure = nullptr;   // optional
};

// Hands the reply over: setHttpHeader per header in order, then setData once. Stops at the first
// Java exception (left pending). Allocates nothing on the C++ side.
void Deliver(JNIEnv* env, jobject resp, const Methods& m, const Reply& r) {
    for (const auto& [name, value] : r.headers) {
        jstring jn =
            env->NewString(reinterpret_cast<const jchar*>(name.data()), static_cast<jsize>(name.size()));
        if (env->ExceptionCheck()) return;
        jstring jv =
            env->NewString(reinterpret_cast<const jchar*>(value.data()), static_cast<jsize>(value.size()));
        if (env->ExceptionCheck()) {
            env->DeleteLocalRef(jn);
            return;
        }
        env->CallVoidMethod(resp, m.setHttpHeader, jn, jv);
        const bool thrown = env->ExceptionCheck();
        env->DeleteLocalRef(jn);
        env->DeleteLocalRef(jv);
        if (thrown) return;
    }
    const jsize n = static_cast<jsize>(r.length);
    jbyteArray bytes = env->NewByteArray(n);
    if (env->ExceptionCheck()) return;
    if (n > 0) env->SetByteArrayRegion(bytes, 0, n, reinterpret_cast<const jbyte*>(r.body()));
    if (!env->ExceptionCheck()) env->CallVoidMethod(resp, m.setData, bytes);
    env->DeleteLocalRef(bytes);
}

// An instance method of cls. A missing required method leaves its NoSuchMethodError pending; a
// missing optional one is no error. False when an exception is pending.
bool Lookup(JNIEnv* env, jclass cls, const char* name, const char* sig, bool optional, jmethodID& id) {
    id = env->GetMethodID(cls, name, sig);
    if (!env->ExceptionCheck()) return true;
    if (!optional) return false;
    jthrowable t = env->ExceptionOccurred();
    env->ExceptionClear();
    jclass nsme = env->FindClass("java/lang/NoSuchMethodError");
    if (nsme == nullptr) {
        env->DeleteLocalRef(t);
        return false;
    }
    const bool missing = env->IsInstanceOf(t, nsme);
    env->DeleteLocalRef(nsme);
    if (!missing) env->Throw(t);
    env->DeleteLocalRef(t);
    return missing;
}

// Method and scheme of the request from the optional methods. False when an exception is pending.
bool RequestKind(JNIEnv* env, jobject resp, const Methods& m, SESSION* s) {
    if (m.getMethod == nullptr) {
        s->bMethodUnknown = TRUE;
    } else {
        jstring jm = static_cast<jstring>(env->CallObjectMethod(resp, m.getMethod));
        if (env->ExceptionCheck()) return false;
        Text method;
        const bool ok = TextOf(env, jm, method);
        if (jm != nullptr) env->DeleteLocalRef(jm);
        if (!ok) return false;
        // A method that does not fit is no POST: left empty, state changes are refused.
        if (method.present && method.utf8.size() < sizeof s->szMethod)
            memcpy(s->szMethod, method.utf8.c_str(), method.utf8.size() + 1);
    }
    if (m.isSecure != nullptr) {
        const jboolean secure = env->CallBooleanMethod(resp, m.isSecure);
        if (env->ExceptionCheck()) return false;
        s->bHttps = secure ? TRUE : FALSE;
    }
    return true;
}

// A request whose session dies by an exception still gives back its client-services handle.
void Abandon(SESSION* s) {
    if (s != nullptr && s->csv.pServer != nullptr) {
        CsvLogoff(s->csv.pServer, TRUE);
        s->csv.pServer = nullptr;
    }
}

// ---- Start and stop ----

// What initialize starts, in reverse: client services, converter, mutex, the ini text.
void Release() {
    CsvTerm();
    if (pWWWIconvStartupHandle != nullptr) ZabICONV_Shutdown(pWWWIconvStartupHandle);
    pWWWIconvStartupHandle = nullptr;
    if (Config.thread_mutex != nullptr) ZabOS_DestroyMutex(Config.thread_mutex);
    Config.thread_mutex = nullptr;
    free(Config.pIniFileBuf);
    Config.pIniFileBuf = nullptr;
}

int Start(const char* dir) {
    // Error pages of the start-up are collected in a session of its own and dropped.
    SessionPtr s = NewSession();
    if (KelWWW_InitConfig(&Config, s.get(), dir) != 0) {
        if (Config.bLog) log_message(&Config, "initialize: KelWWW_InitConfig failed!");
        return 3;
    }
    s->pOutDrv->setInputCP(Config.iCodepage);
    if (ZabMSGS_Init(Config.szLocaleDir, Config.szLanguage) != 0) {
        if (Config.bLog) log_message(&Config, "initialize: ZabMSGS_Init failed!");
        return 2;
    }
    if (ZabICONV_Startup(&pWWWIconvStartupHandle, Config.szLocaleDir) != 0) {
        pWWWIconvStartupHandle = nullptr;
        if (Config.bLog) log_message(&Config, "initialize: ZabICONV_Startup failed!");
        return 1;
    }
    if (!CS_Init(&Config, s.get())) {
        if (Config.bLog) log_message(&Config, "initialize: CS_Init failed!");
        return 1;
    }
    if (Config.bLog)
        log_message(&Config, "initialize: entering, version '%s'",
                    Config.pszVersion != nullptr ? Config.pszVersion : "");
    return 0;
}

// ---- One request ----

// Serves one request into the response; on a C++ exception session holds what must be answered.
void Serve(JNIEnv* env, jstring qs, jstring script, jstring ua, jstring cookie, jobject resp,
           SessionPtr& session, Methods& m) {
    // 1. The response's methods.
    jclass cls = env->GetObjectClass(resp);
    const bool found = Lookup(env, cls, "setHttpHeader", "(Ljava/lang/String;Ljava/lang/String;)V", false,
                              m.setHttpHeader) &&
                       Lookup(env, cls, "setData", "([B)V", false, m.setData) &&
                       Lookup(env, cls, "getMethod", "()Ljava/lang/String;", true, m.getMethod) &&
                       Lookup(env, cls, "isSecure", "()Z", true, m.isSecure);
    env->DeleteLocalRef(cls);
    if (!found) return;
    // 2. The four strings.
    Text query, name, agent, cookies;
    if (!TextOf(env, qs, query) || !TextOf(env, script, name) || !TextOf(env, ua, agent) ||
        !TextOf(env, cookie, cookies))
        return;
    // 3. The request's session, with how the request came.
    session = NewSession();
    if (!RequestKind(env, resp, m, session.get())) return;
    // 4. Set-up and dispatch.
    if (Config.bLog) {
        std::string masked(query.utf8);
        KelWWW_MaskForTrace(masked.data());
        log_message(&Config, "main: QUERY_STRING = '%s'", masked.c_str());
    }
    if (KelWWW_InitSession(&Config, session.get(), query.present ? query.utf8.c_str() : "", name.get(),
                           agent.get(), cookies.get()) == 0)
        KelWWW_ProcessRequest(&Config, session.get());
    FaultPoint();
    // 5-6. Headers, then the body.
    Reply reply;
    Prepare(session->pOutDrv, reply);
    Deliver(env, resp, m, reply);
}

// The memory message in place of a reply lost to a failed allocation; session may be null.
void AnswerNoMemory(JNIEnv* env, jobject resp, const Methods& m, SessionPtr& session) {
    if (env->ExceptionCheck() || m.setData == nullptr) return;
    try {
        Abandon(session.get());
        if (!session) {
            session = NewSession();
        } else {
            delete session->pOutDrv;
            session->pOutDrv = nullptr;
            session->pOutDrv = new OutputDriver(&Config);
        }
        CsvMsgData data[2] = {{const_cast<char*>("ferrobridge"), CSV_STRING},
                              {const_cast<char*>("1"), CSV_STRING}};
        CmGuiIssueMessage(&Config, session.get(), TRUE, ZabMSGS_Row<1109>, 0, data, 2);
        Reply reply;
        Prepare(session->pOutDrv, reply);
        Deliver(env, resp, m, reply);
    } catch (...) {
        Throw(env, "java/lang/OutOfMemoryError", "the gateway ran out of memory");
    }
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_ferrobridge_KelWWWInterface_initialize(JNIEnv* env, jobject,
                                                                              jstring config_dir) {
    std::unique_lock<std::shared_mutex> hold(g_lock);
    if (g_state == State::Started) {
        Throw(env, "java/lang/IllegalStateException", "the gateway is already started");
        return -1;
    }
    try {
        Text dir;
        if (!TextOf(env, config_dir, dir)) return -1;
        if (g_state == State::Failed) Release();
        const int rc = Start(dir.get());
        g_state = rc == 0 ? State::Started : State::Failed;
        return rc;
    } catch (const std::bad_alloc&) {
        g_state = State::Failed;
        Throw(env, "java/lang/OutOfMemoryError", "the gateway ran out of memory at its start");
    } catch (const std::exception& e) {
        g_state = State::Failed;
        Throw(env, "java/lang/RuntimeException", e.what());
    } catch (...) {
        g_state = State::Failed;
        Throw(env, "java/lang/RuntimeException", "the gateway failed at its start");
    }
    return -1;
}

extern "C" JNIEXPORT void JNICALL Java_ferrobridge_KelWWWInterface_main(JNIEnv* env, jobject,
                                                                        jstring query_string,
                                                                        jstring script_name,
                                                                        jstring http_user_agent,
                                                                        jstring http_cookie, jobject jobj2) {
    std::shared_lock<std::shared_mutex> hold(g_lock);
    if (g_state != State::Started) {
        Throw(env, "java/lang/IllegalStateException", "the gateway is not started");
        return;
    }
    if (jobj2 == nullptr) {
        Throw(env, "java/lang/NullPointerException", "no response object");
        return;
    }
    SessionPtr session;
    Methods m;
    try {
        Serve(env, query_string, script_name, http_user_agent, http_cookie, jobj2, session, m);
    } catch (const std::bad_alloc&) {
        AnswerNoMemory(env, jobj2, m, session);
    } catch (const std::exception& e) {
        Abandon(session.get());
        Throw(env, "java/lang/RuntimeException", e.what());
    } catch (...) {
        Abandon(session.get());
        Throw(env, "java/lang/RuntimeException", "the gateway failed in a request");
    }
}

extern "C" JNIEXPORT jint JNICALL Java_ferrobridge_KelWWWInterface_terminate(JNIEnv* env, jobject) {
    std::unique_lock<std::shared_mutex> hold(g_lock);
    try {
        if (g_state == State::Started || g_state == State::Failed) {
            Release();
            g_state = State::Stopped;
        }
    } catch (...) {
        g_state = State::Stopped;
        Throw(env, "java/lang/RuntimeException", "the gateway failed at its stop");
    }
    return 0;
}

#ifdef KELBRIDGE_FAULTS
// Test builds: ferrobridge.KelWWWFault.arm(kind) makes the next request throw after its dispatch.
extern "C" JNIEXPORT void JNICALL Java_ferrobridge_KelWWWFault_arm(JNIEnv*, jclass, jint kind) {
    g_fault.store(kind);
}
#endif
