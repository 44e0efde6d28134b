// The owners of what Windows hands out: kernel handles, find handles, GDI objects and memory
// DCs, objects selected into a DC, COM interface pointers and PROPVARIANTs. Each frees what it
// holds when it goes. None can be copied except ComPtr, whose copy takes a reference of its own
// (AddRef), as a COM pointer's copy does.
#pragma once

#include <windows.h>
#include <propidl.h>

#include <cstddef>
#include <string>
#include <utility>

namespace lumora {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* p) : p_(p) {}  // takes ownership of one reference
    ComPtr(const ComPtr& other) : p_(other.p_) { if (p_) p_->AddRef(); }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Releases what is held and hands out the slot for an out-parameter.
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    T* detach() { return std::exchange(p_, nullptr); }

    template <class U>
    HRESULT as(ComPtr<U>& out) const {
        return p_ ? p_->QueryInterface(__uuidof(U), out.putVoid()) : E_POINTER;
    }

private:
    T* p_ = nullptr;
};

// A PROPVARIANT cleared when it goes.
struct PropVariant {
    PROPVARIANT value;
    PropVariant() { PropVariantInit(&value); }
    ~PropVariant() { PropVariantClear(&value); }
    PropVariant(const PropVariant&) = delete;
    PropVariant& operator=(const PropVariant&) = delete;
    PROPVARIANT* operator&() { return &value; }
};

// A kernel handle (process, thread, file) closed when it goes; null and INVALID_HANDLE_VALUE
// both count as empty.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// A listing of one folder level (FindFirstFileW on "folder\*"), closed when it goes.
class ScopedFind {
public:
    ScopedFind(const std::wstring& folder, WIN32_FIND_DATAW& entry)
        : handle_(FindFirstFileW((folder + L"\\*").c_str(), &entry)) {}
    ~ScopedFind() {
        if (valid()) FindClose(handle_);
    }
    ScopedFind(const ScopedFind&) = delete;
    ScopedFind& operator=(const ScopedFind&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool next(WIN32_FIND_DATAW& entry) const { return FindNextFileW(handle_, &entry) != 0; }

private:
    HANDLE handle_;
};

// A GDI object (bitmap, brush, font, region) deleted when it goes.
template <class T>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(T object) : object_(object) {}
    ~GdiObject() { reset(); }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiObject(GdiObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GdiObject& operator=(GdiObject&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    T get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(std::nullptr_t) const { return object_ == nullptr; }
    void reset(T object = nullptr) {
        if (object_) DeleteObject(object_);
        object_ = object;
    }
    T release() { return std::exchange(object_, nullptr); }

private:
    T object_ = nullptr;
};

// A memory DC (CreateCompatibleDC) deleted when it goes. Whatever was selected into it must have
// been selected out before.
class MemoryDC {
public:
    MemoryDC() = default;
    explicit MemoryDC(HDC compatibleWith) : dc_(CreateCompatibleDC(compatibleWith)) {}
    ~MemoryDC() { reset(); }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }
    // Deletes the DC held and makes a new one; false when it cannot be made.
    bool create(HDC compatibleWith) {
        reset();
        dc_ = CreateCompatibleDC(compatibleWith);
        return dc_ != nullptr;
    }
    void reset() {
        if (dc_) DeleteDC(std::exchange(dc_, nullptr));
    }

private:
    HDC dc_ = nullptr;
};

// An object selected into a DC; what was selected before goes back when this goes.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() { SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace lumora
