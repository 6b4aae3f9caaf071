#pragma once
// Just enough COM for the WebView2 host: an owning interface pointer, and completion or event
// handlers made from lambdas. Windows only.
#include <objbase.h>

#include <atomic>
#include <functional>
#include <utility>

namespace korvel::win32 {

template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller owns.
  static ComPtr adopt(I* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static ComPtr share(I* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what it holds first.
  I** put() {
    reset();
    return &p_;
  }
  template <class J>
  ComPtr<J> query(const IID& iid) const {
    ComPtr<J> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  I* p_ = nullptr;
};

template <class I, class Signature>
class HandlerImpl;

// A handler interface whose one method is Invoke(A...), implemented by a function.
template <class I, class... A>
class HandlerImpl<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public I {
 public:
  HandlerImpl(const IID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  const IID& iid_;
  std::function<HRESULT(A...)> fn_;
  std::atomic<ULONG> refs_{1};
};

template <class I>
using Handler = HandlerImpl<I, decltype(&I::Invoke)>;

template <class I, class F>
ComPtr<I> make_handler(const IID& iid, F&& fn) {
  return ComPtr<I>::adopt(new Handler<I>(iid, std::forward<F>(fn)));
}

}  // namespace korvel::win32
