#pragma once

// The one place that includes GTK and WebKitGTK, with owning wrappers for their handles.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace shell::gtk {

struct GObjectDeleter {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const {
        if (error != nullptr) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* bytes) const {
        if (bytes != nullptr) g_bytes_unref(bytes);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// Takes ownership of a GError out-parameter: `GErrorOut out; call(..., out.ptr()); if (out) ...`.
class GErrorOut {
public:
    GError** ptr() { return &raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    std::string message() const { return raw_ != nullptr ? raw_->message : ""; }
    ~GErrorOut() {
        if (raw_ != nullptr) g_error_free(raw_);
    }

private:
    GError* raw_ = nullptr;
};

}  // namespace shell::gtk
