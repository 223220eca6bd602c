#pragma once
// The little COM the WebView2 backend needs, without WRL (which mingw-w64
// lacks): an owning interface pointer, completion and event handlers made
// from lambdas, and the two string conversions of the Windows API.

#include "comune/utf16.hpp"

#include <windows.h>

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::shell::com {

template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    // Takes one more reference to `p`.
    explicit Ptr(T* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    Ptr(const Ptr& altro) : Ptr(altro.p_) {}
    Ptr(Ptr&& altro) noexcept : p_(std::exchange(altro.p_, nullptr)) {}
    Ptr& operator=(Ptr altro) noexcept {
        std::swap(p_, altro.p_);
        return *this;
    }
    ~Ptr() {
        if (p_)
            p_->Release();
    }

    // Takes over a reference the caller already owns.
    static Ptr adotta(T* p) {
        Ptr r;
        r.p_ = p;
        return r;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out parameter: drops what was held first.
    T** uscita() {
        *this = nullptr;
        return &p_;
    }

    template <class U>
    Ptr<U> come(const IID& iid) const {
        Ptr<U> u;
        if (p_)
            p_->QueryInterface(iid, reinterpret_cast<void**>(u.uscita()));
        return u;
    }

private:
    T* p_ = nullptr;
};

// COM objects are released through Release and delete themselves as their
// own final class: the interfaces' missing virtual destructors never matter.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUnknown for an object of our own that answers to one interface `I`: made
// with one reference, deleted by its last Release.
template <class I>
class Oggetto : public I {
public:
    explicit Oggetto(const IID& iid) : iid_(iid) {}
    virtual ~Oggetto() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** uscita) override {
        if (!uscita)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
            *uscita = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *uscita = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++riferimenti_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG restano = --riferimenti_;
        if (restano == 0)
            delete this;
        return restano;
    }

private:
    std::atomic<ULONG> riferimenti_{1};
    const IID& iid_;
};

// A handler interface (one Invoke method) whose Invoke calls `F`. Made with
// one reference, which `richiamo` hands to a Ptr.
template <class I, class Firma, class F>
class Richiamo;

template <class I, class... A, class F>
class Richiamo<I, HRESULT (STDMETHODCALLTYPE I::*)(A...), F> final : public Oggetto<I> {
public:
    Richiamo(const IID& iid, F f) : Oggetto<I>(iid), f_(std::move(f)) {}

    // The engine calls in across a COM boundary, which no exception may
    // cross: one that escapes a handler is a failure of that call alone.
    HRESULT STDMETHODCALLTYPE Invoke(A... a) override {
        try {
            return f_(a...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    F f_;
};

template <class I, class F>
Ptr<I> richiamo(const IID& iid, F f) {
    return Ptr<I>::adotta(new Richiamo<I, decltype(&I::Invoke), F>(iid, std::move(f)));
}

// A string the callee allocated with CoTaskMemAlloc, freed on scope exit.
class TestoCom {
public:
    TestoCom() = default;
    TestoCom(const TestoCom&) = delete;
    TestoCom& operator=(const TestoCom&) = delete;
    ~TestoCom() { CoTaskMemFree(p_); }
    LPWSTR* uscita() {
        CoTaskMemFree(p_);
        p_ = nullptr;
        return &p_;
    }
    std::wstring_view vista() const { return p_ ? std::wstring_view(p_) : std::wstring_view(); }

private:
    LPWSTR p_ = nullptr;
};

// A copy for a callee that frees it with CoTaskMemFree.
LPWSTR copia_com(std::wstring_view testo);

// What Windows says an HRESULT, or a system error code, means.
std::string testo_errore(HRESULT esito);
inline std::string testo_errore_sistema(DWORD codice) {
    return testo_errore(static_cast<HRESULT>(codice));
}

} // namespace orvane::shell::com
