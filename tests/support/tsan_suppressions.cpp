// The test HTTP server, GLib and GIO come as prebuilt libraries without ThreadSanitizer
// instrumentation: their threads (the server's, GDBus's worker) synchronise through code the
// sanitizer cannot see, so races are reported between their own frames. Only those are silenced;
// our code's accesses stay checked.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOVAREZ_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ZOVAREZ_THREAD_SANITIZER)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n";
}
#endif
