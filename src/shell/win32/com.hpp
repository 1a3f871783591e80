#pragma once

// Owning handles for COM: interface references, strings the callee allocated, and callback objects
// made from lambdas (the web view's completion and event handlers).

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <functional>
#include <utility>

namespace shell::win32 {

// One reference to a COM interface; released on every path out.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef& other) : pointer_(other.pointer_) {
        if (pointer_ != nullptr) pointer_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComRef() { reset(); }

    // Takes a reference of its own on `pointer`.
    static ComRef Retain(T* pointer) {
        ComRef ref;
        ref.pointer_ = pointer;
        if (pointer != nullptr) pointer->AddRef();
        return ref;
    }

    void reset() {
        if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
    }
    // For an out parameter: releases what was held.
    T** put() {
        reset();
        return &pointer_;
    }
    [[nodiscard]] T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // Another interface of the same object, or none.
    template <typename U>
    [[nodiscard]] ComRef<U> As(const IID& id) const {
        ComRef<U> other;
        if (pointer_ != nullptr) (void)pointer_->QueryInterface(id, reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    T* pointer_ = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc.
class CoTaskText {
public:
    CoTaskText() = default;
    CoTaskText(const CoTaskText&) = delete;
    CoTaskText& operator=(const CoTaskText&) = delete;
    ~CoTaskText() { CoTaskMemFree(text_); }
    LPWSTR* put() {
        CoTaskMemFree(std::exchange(text_, nullptr));
        return &text_;
    }
    [[nodiscard]] const wchar_t* get() const { return text_ != nullptr ? text_ : L""; }
    explicit operator bool() const { return text_ != nullptr; }

private:
    LPWSTR text_ = nullptr;
};

// A COM object implementing one handler interface (a single Invoke) with a function.
template <typename Interface, typename... Args>
class Handler final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;

    // The new object, with one reference owned by the caller.
    static ComRef<Interface> Make(const IID& id, Function function) {
        ComRef<Interface> ref;
        *ref.put() = new Handler(id, std::move(function));
        return ref;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, id_)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

private:
    Handler(const IID& id, Function function) : id_(id), function_(std::move(function)) {}
    ~Handler() = default;

    const IID id_;
    const Function function_;
    std::atomic<ULONG> references_{1};
};

// COM on the calling thread, single-threaded apartment (the web view and the shell's dialogs need
// it), for the object's life.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    [[nodiscard]] HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

}  // namespace shell::win32
