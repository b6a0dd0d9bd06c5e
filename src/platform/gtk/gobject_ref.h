// One owned reference to a GObject (or a boxed value with its own ref/unref).
#pragma once

#include <glib-object.h>

#include <utility>

namespace velaro::platform::gtk {

template <typename T>
struct GObjectRefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
};

template <typename T, typename Traits = GObjectRefTraits<T>>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller already owns (a "transfer full" result).
  static GRef adopt(T* p) {
    GRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static GRef ref(T* p) {
    if (p) Traits::ref(p);
    return adopt(p);
  }

  GRef(const GRef& o) : p_(o.p_) {
    if (p_) Traits::ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) Traits::unref(p);
  }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Sinks a floating reference (fresh widgets) or adds one.
template <typename T>
GRef<T> ref_sink(T* p) {
  if (p) g_object_ref_sink(p);
  return GRef<T>::adopt(p);
}

// A GLib-allocated C string.
class GOwnedString {
 public:
  explicit GOwnedString(gchar* s) : s_(s) {}
  GOwnedString(const GOwnedString&) = delete;
  GOwnedString& operator=(const GOwnedString&) = delete;
  ~GOwnedString() { g_free(s_); }
  const gchar* get() const { return s_; }

 private:
  gchar* s_;
};

}  // namespace velaro::platform::gtk
