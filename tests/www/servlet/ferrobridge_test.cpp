// The bridge's entries called in process through a JNI environment of the test's own, so that the
// leak checker sees every request (a JVM cannot run under it): logon, hit lists, every delivery,
// segments, notes and logoff on the sample archive, the fault point, and response objects that
// lack a method or throw. The environment also holds the bridge to the JNI rules that -Xcheck:jni
// enforces: no call but the exception queries while an exception is pending, and every local
// reference deleted before the entry returns.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../src/sec/kelkeyp.h"
#include "kel_testutil.h"
#include "sample/kelsample_testutil.h"

extern "C" {
// The names follow JNI's scheme of Java, package, class and method, by which a JVM would find
// them. Here they are linked directly, and C linkage does not check parameters, so these
// declarations must be kept equal to the bridge's definitions by hand.
jint JNICALL Java_ferrobridge_KelWWWInterface_initialize(JNIEnv*, jobject, jstring);
void JNICALL Java_ferrobridge_KelWWWInterface_main(JNIEnv*, jobject, jstring, jstring, jstring, jstring,
                                                   jobject);
jint JNICALL Java_ferrobridge_KelWWWInterface_terminate(JNIEnv*, jobject);
void JNICALL Java_ferrobridge_KelWWWFault_arm(JNIEnv*, jclass, jint);
}

namespace {

// ---- The environment ----

struct Obj {
    // Base of the objects that stand for Java ones; a JNI handle is simply the object's address.
    // The virtual destructor lets the pool free every kind through this type.
    virtual ~Obj() = default;
};
struct Str : Obj {
    std::u16string text;
};
struct Arr : Obj {
    std::vector<jbyte> bytes;
};
struct Cls : Obj {
    std::string name;
    // Name and signature run together without a separator, such as isSecure()Z, which is the key
    // GetMethodID builds.
    std::set<std::string> methods;  // name + signature
};
struct Thr : Obj {
    std::string cls, message;
};
// The response object as the bridge sees it: headers, data and dataCalls record what it was given,
// while method, secure and throwOnHeader set how it answers.
struct Resp : Obj {
    Cls* cls = nullptr;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<jbyte> data;
    int dataCalls = 0;
    std::string method = "POST";
    bool secure = false;
    bool throwOnHeader = false;
};

struct Env {
    JNINativeInterface_ table{};
    JNIEnv env{};
    // Objects stay here even after their last local reference is deleted, so no address is used
    // again within a test and a reference deleted twice is noticed reliably.
    std::vector<std::unique_ptr<Obj>> pool;  // everything made, freed with the environment
    // Counted per object, because two calls may hand out references to the same one, as
    // GetObjectClass does for one response, and each needs its own delete.
    std::map<Obj*, int> locals;              // live local references
    std::map<std::string, std::unique_ptr<Cls>> classes;
    Thr* pending = nullptr;
    int rulesBroken = 0;  // JNI calls made while an exception was pending
};
// The environment of the running test. The JNI functions below use it instead of their JNIEnv
// argument, so it is set before the first object is made and cleared last in TearDown.
Env* g;

template <typename T>
T* Make() {
    auto p = std::make_unique<T>();
    T* raw = p.get();
    g->pool.push_back(std::move(p));
    return raw;
}
// Hands an object out as a new local reference, which the bridge must delete. Null passes through
// uncounted.
template <typename T>
T Local(Obj* o) {
    if (o != nullptr) ++g->locals[o];
    return reinterpret_cast<T>(o);
}
Obj* Of(jobject o) {
    return reinterpret_cast<Obj*>(o);
}
// Called first by the functions that JNI forbids while an exception is pending. It counts instead
// of failing, and TearDown checks the sum.
void Rule() {
    if (g->pending != nullptr) ++g->rulesBroken;
}
// Makes the exception pending without handing out a local reference; the bridge gets one if it
// asks through ExceptionOccurred.
void Raise(const std::string& cls, const std::string& message) {
    Thr* t = Make<Thr>();
    t->cls = cls;
    t->message = message;
    g->pending = t;
}
Cls* ClassNamed(const std::string& name) {
    auto& c = g->classes[name];
    if (!c) {
        c = std::make_unique<Cls>();
        c->name = name;
    }
    return c.get();
}
// An id is the address of a stored name. The map is static, so ids outlive the environment of a
// single test, and asking again for a name gives the same id.
jmethodID IdOf(const std::string& name) {
    static std::map<std::string, std::unique_ptr<std::string>> ids;
    auto& p = ids[name];
    if (!p) p = std::make_unique<std::string>(name);
    return reinterpret_cast<jmethodID>(p.get());
}
const std::string& NameOf(jmethodID id) {
    return *reinterpret_cast<std::string*>(id);
}
// Header texts carry one byte per character, so a unit above 0xFF would lose its upper half in the
// cast.
std::string Bytes(jstring s) {
    std::string out;
    for (char16_t c : static_cast<Str*>(Of(s))->text) {
        EXPECT_LE(c, 0xFF) << "a header char past one byte";
        out += static_cast<char>(c);
    }
    return out;
}

// Reads its argument as a Resp without a check, so this environment supports the call for response
// objects alone.
jclass GetObjectClass(JNIEnv*, jobject o) {
    Rule();
    return Local<jclass>(static_cast<Resp*>(Of(o))->cls);
}
jmethodID GetMethodID(JNIEnv*, jclass c, const char* name, const char* sig) {
    Rule();
    Cls* cls = static_cast<Cls*>(Of(c));
    if (cls->methods.count(std::string(name) + sig) == 0) {
        // As in a JVM, an unknown method gives null and also leaves an error pending, which the
        // bridge has to handle before its next ordinary call.
        Raise("java/lang/NoSuchMethodError", name);
        return nullptr;
    }
    return IdOf(name);
}
jboolean ExceptionCheck(JNIEnv*) {
    return g->pending != nullptr;
}
// A further local reference for the caller to delete, or null when nothing is pending.
jthrowable ExceptionOccurred(JNIEnv*) {
    return Local<jthrowable>(g->pending);
}
void ExceptionClear(JNIEnv*) {
    g->pending = nullptr;
}
// Makes an existing exception pending again. It remains valid after its local reference is
// deleted, since the pool owns it.
jint Throw(JNIEnv*, jthrowable t) {
    g->pending = static_cast<Thr*>(Of(t));
    return 0;
}
jint ThrowNew(JNIEnv*, jclass c, const char* msg) {
    Rule();
    Raise(static_cast<Cls*>(Of(c))->name, msg);
    return 0;
}
jclass FindClass(JNIEnv*, const char* name) {
    Rule();
    return Local<jclass>(ClassNamed(name));
}
// Compares exact class names and knows no inheritance: a NoSuchMethodError is not an instance of
// java/lang/Error here, though it is in a JVM.
jboolean IsInstanceOf(JNIEnv*, jobject o, jclass c) {
    Rule();
    return static_cast<Thr*>(Of(o))->cls == static_cast<Cls*>(Of(c))->name;
}
// JNI allows this call while an exception is pending, so it does not go through Rule. An object
// leaves the map when its last reference is gone, and a further delete then fails the test.
void DeleteLocalRef(JNIEnv*, jobject o) {
    if (o == nullptr) return;
    auto it = g->locals.find(Of(o));
    ASSERT_NE(it, g->locals.end()) << "a reference deleted twice";
    if (--it->second == 0) g->locals.erase(it);
}
jsize GetStringLength(JNIEnv*, jstring s) {
    Rule();
    return static_cast<jsize>(static_cast<Str*>(Of(s))->text.size());
}
// The range is taken as valid; no exception is raised for a bad one.
void GetStringRegion(JNIEnv*, jstring s, jsize start, jsize len, jchar* buf) {
    Rule();
    const std::u16string& t = static_cast<Str*>(Of(s))->text;
    std::copy(t.begin() + start, t.begin() + start + len, reinterpret_cast<char16_t*>(buf));
}
jstring NewString(JNIEnv*, const jchar* chars, jsize len) {
    Rule();
    Str* s = Make<Str>();
    s->text.assign(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(len));
    return Local<jstring>(s);
}
jbyteArray NewByteArray(JNIEnv*, jsize len) {
    Rule();
    Arr* a = Make<Arr>();
    a->bytes.resize(static_cast<size_t>(len));
    return Local<jbyteArray>(a);
}
void SetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize len, const jbyte* buf) {
    Rule();
    std::copy(buf, buf + len, static_cast<Arr*>(Of(a))->bytes.begin() + start);
}
// The C++ wrappers of jni.h pass their variable arguments on to the V forms, so those are the ones
// to supply. Any method other than setHttpHeader is taken for setData.
void CallVoidMethodV(JNIEnv*, jobject o, jmethodID id, va_list args) {
    Rule();
    Resp* r = static_cast<Resp*>(Of(o));
    if (NameOf(id) == "setHttpHeader") {
        jstring n = va_arg(args, jstring);
        jstring v = va_arg(args, jstring);
        r->headers.emplace_back(Bytes(n), Bytes(v));
        // The header is recorded before the exception is raised, so a throwing response still
        // shows one header.
        if (r->throwOnHeader) Raise("java/lang/IllegalArgumentException", "refused");
    } else {
        jbyteArray a = va_arg(args, jbyteArray);
        // Replaces earlier data; dataCalls tells whether the body came in one piece.
        r->data = static_cast<Arr*>(Of(a))->bytes;
        ++r->dataCalls;
    }
}
jobject CallObjectMethodV(JNIEnv*, jobject o, jmethodID, va_list) {
    Rule();
    Str* s = Make<Str>();
    for (char c : static_cast<Resp*>(Of(o))->method) s->text += static_cast<char16_t>(c);
    return Local<jobject>(s);
}
jboolean CallBooleanMethodV(JNIEnv*, jobject o, jmethodID, va_list) {
    Rule();
    return static_cast<Resp*>(Of(o))->secure;
}

// ---- The requests ----

struct Answer {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int dataCalls = 0;
    std::string exception;  // class of the exception left pending, if any
};

class Bridge : public ::testing::Test {
  protected:
    // The directory change holds for the whole process, and nothing here changes it back.
    static void SetUpTestSuite() {
        const auto& sample = kelsample_test::Sample::Get();
        ASSERT_EQ(sample.BuildRc(), 0);
        // The notes of a local server are found through the KEL.INI of the working directory.
        ASSERT_EQ(chdir(sample.Info().dir), 0);
    }

    void SetUp() override {
        // The table starts zeroed, so a JNI function that is not set here is a null pointer. A
        // bridge that begins to use another one needs it added, or the call crashes.
        env_.table.GetObjectClass = GetObjectClass;
        env_.table.GetMethodID = GetMethodID;
        env_.table.ExceptionCheck = ExceptionCheck;
        env_.table.ExceptionOccurred = ExceptionOccurred;
        env_.table.ExceptionClear = ExceptionClear;
        env_.table.Throw = Throw;
        env_.table.ThrowNew = ThrowNew;
        env_.table.FindClass = FindClass;
        env_.table.IsInstanceOf = IsInstanceOf;
        env_.table.DeleteLocalRef = DeleteLocalRef;
        env_.table.GetStringLength = GetStringLength;
        env_.table.GetStringRegion = GetStringRegion;
        env_.table.NewString = NewString;
        env_.table.NewByteArray = NewByteArray;
        env_.table.SetByteArrayRegion = SetByteArrayRegion;
        env_.table.CallVoidMethodV = CallVoidMethodV;
        env_.table.CallObjectMethodV = CallObjectMethodV;
        env_.table.CallBooleanMethodV = CallBooleanMethodV;
        env_.env.functions = &env_.table;
        g = &env_;
        ASSERT_TRUE(dir_.ok());
        KelKEYP_SetDir(dir_.path());
        mkdir((dir_ / "cache").c_str(), 0700);
        // The configuration must be on disk before initialize is given its directory. Begin and
        // End supply the braces that Docs and the FOLDER check search for, and the last section
        // describes the server that the logons name as SAMPLE.
        kel_test::WriteFile(
            dir_ / "kelwww.ini",
            "[no html]\nBegin={\nEnd=}\n[configuration]\nCodepage=1208\nCacheDir=" + (dir_ / "cache") +
                "\nTemplateDir=" + dir_.path() + "\n[@SRV@_SAMPLE]\nPROTOCOL=1\nDIRECTORY=" +
                kelsample_test::Sample::Get().Info().root + "\n");
        ASSERT_EQ(Java_ferrobridge_KelWWWInterface_initialize(E(), nullptr, Text(dir_.path())), 0);
        Balanced();
    }
    // The count of broken rules covers the whole test, terminate included. g is cleared last
    // because terminate and the checks before it may still reach the environment.
    void TearDown() override {
        EXPECT_EQ(Java_ferrobridge_KelWWWInterface_terminate(E(), nullptr), 0);
        Balanced();
        EXPECT_EQ(env_.rulesBroken, 0);
        KelKEYP_SetDir("");
        g = nullptr;
    }

    JNIEnv* E() { return &env_.env; }
    // Clears the map after reporting, so that a leak is charged to the call that caused it and not
    // to the later ones as well.
    void Balanced() {
        EXPECT_TRUE(env_.locals.empty()) << env_.locals.size() << " local references left";
        env_.locals.clear();
    }
    // A string the caller holds (not a local reference of the bridge's call).
    jstring Text(const std::string& utf8) {
        // Not entered in locals: arguments belong to the caller, and a bridge that deleted one
        // would fail in DeleteLocalRef.
        Str* s = Make<Str>();
        for (unsigned char c : utf8) s->text += static_cast<char16_t>(c);  // the tests send ASCII
        return reinterpret_cast<jstring>(s);
    }
    Resp* Response(bool setData = true, bool getMethod = true) {
        Resp* r = Make<Resp>();
        // Classes are shared by name, so each set of methods needs a name of its own: Response()
        // gives RespDM and Response(false) gives RespM. With one name, a new response would change
        // the methods of earlier ones.
        std::string name = std::string("Resp") + (setData ? "D" : "") + (getMethod ? "M" : "");
        r->cls = ClassNamed(name);
        r->cls->methods = {"setHttpHeader(Ljava/lang/String;Ljava/lang/String;)V", "isSecure()Z"};
        if (setData) r->cls->methods.insert("setData([B)V");
        if (getMethod) r->cls->methods.insert("getMethod()Ljava/lang/String;");
        return r;
    }
    // Sends one request like a browser session: it passes the cookie kept from earlier replies,
    // checks the local references, and takes over a new cookie or token for the next call. A
    // pending exception is noted by class and then cleared, since it would otherwise count against
    // the next request.
    Answer Call(const std::string& query, Resp* r = nullptr) {
        if (r == nullptr) r = Response();
        jstring cookie = cookies_.empty() ? nullptr : Text(cookies_);
        Java_ferrobridge_KelWWWInterface_main(E(), nullptr, Text(query), Text("/cgi-bin/ferrogate"),
                                              Text("curl/8"), cookie, reinterpret_cast<jobject>(r));
        Balanced();
        Answer a;
        a.headers = r->headers;
        a.body.assign(r->data.begin(), r->data.end());
        a.dataCalls = r->dataCalls;
        if (env_.pending != nullptr) a.exception = env_.pending->cls;
        env_.pending = nullptr;
        // The name and its equals sign take 6 characters, and more than 32 must follow. An empty
        // value, as in HuxQS=; with attributes behind it, leaves the kept cookie alone. The part
        // from the first semicolon on is not sent back.
        for (const auto& [n, v] : a.headers)
            if (n == "Set-Cookie" && v.rfind("HuxQS=", 0) == 0 && v.size() > 6 + 32 && v[6] != ';')
                cookies_ = v.substr(0, v.find(';'));
        // The token is the 32 characters after the 5 of CSRF=; a reply without one leaves the last
        // token in place.
        if (size_t at = a.body.find("CSRF="); at != std::string::npos) csrf_ = a.body.substr(at + 5, 32);
        return a;
    }
    // The document ids of a no-html hit list, one per type letter.
    static std::vector<std::string> Docs(const std::string& body) {
        std::vector<std::string> out;
        std::set<char> kinds;
        size_t at = 0;
        while ((at = body.find("DOC={", at)) != std::string::npos) {
            // On a last line without a line feed, end is npos: substr then takes the rest, and the
            // next find from npos ends the loop.
            const size_t end = body.find('\n', at);
            const std::string line = body.substr(at, end - at);
            at = end;
            const size_t d = line.find("_d=");
            if (d == std::string::npos || line.size() < 3) continue;
            const std::string id = line.substr(d + 3, line.find_first_of("&^}", d + 3) - d - 3);
            // The type letter stands just before the closing brace, so it is the last but one
            // character. For a line ending in _d=ab^P} the id is ab and the letter P; later lines
            // with P are passed over.
            if (kinds.insert(line[line.size() - 2]).second) out.push_back(id);
        }
        return out;
    }

    kel_test::TempDir dir_{"kelbridge"};
    Env env_;
    std::string cookies_;
    std::string csrf_;
};

TEST_F(Bridge, RequestsOfEveryCommandReleaseWhatTheyHold) {
    Answer a = Call("_a=l&_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM&_nohtml=1");
    ASSERT_NE(a.body.find("FOLDER={Customer Documents^"), std::string::npos) << a.body;
    ASSERT_EQ(a.headers.size(), 3u);
    // Taken after the logon, which is what fills csrf_.
    const std::string c = "&_csrf=" + csrf_;
    a = Call("_a=s&_f=Customer+Documents&_nohtml=1" + c);
    EXPECT_EQ(a.body.rfind("{BEGIN}", 0), 0u) << a.body;
    a = Call("_a=d&_f=Customer+Documents&_nohtml=1&Date=2026-01-01&Date2=2026-12-31&_mh=5000" + c);
    const std::vector<std::string> docs = Docs(a.body);
    ASSERT_GE(docs.size(), 2u) << a.body.substr(0, 500);  // line data and PDF
    // Each kind of document goes through all five views, as each may leave the bridge by another
    // path. The id is reused just as the list wrote it.
    for (const std::string& d : docs)
        for (const char* view : {"", "&_line=ascii", "&_line=native", "&_line=plugin", "&_line=applet"}) {
            a = Call("_a=r&_f=Customer+Documents&_d=" + d + view + c);
            EXPECT_FALSE(a.body.empty()) << view;
            EXPECT_EQ(a.dataCalls, 1);
        }
    a = Call("_a=d&_f=Reports&_nohtml=1&Date=2026-01-01&Date2=2026-12-31&_mh=200" + c);
    const std::vector<std::string> reports = Docs(a.body);
    ASSERT_FALSE(reports.empty()) << a.body.substr(0, 500);
    for (const std::string& d : reports) {
        for (const char* view : {"", "&_afp=native", "&_afp=plugin", "&_afp=ascii", "&_line=plugin"}) {
            a = Call("_a=r&_f=Reports&_d=" + d + view + c);
            EXPECT_FALSE(a.body.empty()) << view;
        }
        // The replies are not compared; what counts here is Call's check that no local reference
        // is left.
        for (const char* seg : {"1", "2", "9"})
            Call("_a=g&_f=Reports&_line=plugin&_seg=" + std::string(seg) + "&_d=" + d + c);
    }
    // Adds the note that the next request must find, so the two cannot change places.
    a = Call("_a=a&_f=Customer+Documents&_d=" + docs[0] + "&_text=Checked&_perm=0&_nohtml=1" + c);
    EXPECT_EQ(a.body.find("ERROR"), std::string::npos) << a.body;
    a = Call("_a=n&_f=Customer+Documents&_d=" + docs[0] + "&_nohtml=1" + c);
    EXPECT_NE(a.body.find("Checked"), std::string::npos) << a.body;
    a = Call("_a=f&_nohtml=1" + c);
    EXPECT_EQ(a.body, "{BEGIN}\nUser logged off!\n{END}\n");
}

TEST_F(Bridge, FaultsAndResponseObjectsEndTheCallCleanly) {
    const std::string logon = "_a=l&_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM&_nohtml=1";
    // Armed with 1, the request still gets an error page and no exception; armed with 2, it ends
    // in a RuntimeException with nothing delivered. The setting is spent by one request, as the
    // calls further down run without disarming it.
    Java_ferrobridge_KelWWWFault_arm(E(), nullptr, 1);
    Answer a = Call(logon);
    EXPECT_EQ(a.exception, "");
    EXPECT_NE(a.body.find("ID=1109"), std::string::npos) << a.body;
    Java_ferrobridge_KelWWWFault_arm(E(), nullptr, 2);
    a = Call(logon);
    EXPECT_EQ(a.exception, "java/lang/RuntimeException");
    EXPECT_TRUE(a.headers.empty());
    EXPECT_EQ(a.dataCalls, 0);
    a = Call(logon, Response(false));
    EXPECT_EQ(a.exception, "java/lang/NoSuchMethodError");
    // No header was set, so the lookup of setData has to come before the first output.
    EXPECT_TRUE(a.headers.empty());
    Resp* throwing = Response();
    throwing->throwOnHeader = true;
    a = Call(logon, throwing);
    EXPECT_EQ(a.exception, "java/lang/IllegalArgumentException");
    // The bridge must stop at the first refused header; going on would add headers or data and
    // also break the rule on pending exceptions.
    EXPECT_EQ(a.headers.size(), 1u);
    EXPECT_EQ(a.dataCalls, 0);
    // Without getMethod a logon may go by the CSRF token alone; the next request still works.
    a = Call(logon, Response(true, false));
    EXPECT_NE(a.body.find("FOLDER="), std::string::npos) << a.body;
    // A logon sent by GET is refused with a message of its own, although the response has all its
    // methods.
    Resp* get = Response();
    get->method = "GET";
    EXPECT_NE(Call(logon, get).body.find("ID=2111"), std::string::npos);
}

}  // namespace
