// One owned GLib value: a GObject reference, a counted boxed value, or a value
// with a single owner (strings, errors). Counted ones copy by adding a reference.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace velaro::platform::gtk {

// How T is released and, when it is counted, referenced again. GObjects by default.
template <typename T>
struct GRefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
};

template <auto Ref, auto Unref>
struct Counted {
  static void ref(auto* p) { Ref(p); }
  static void unref(auto* p) { Unref(p); }
};
template <auto Free>
struct SingleOwner {
  static void unref(auto* p) { Free(p); }
};

// clang-format off
template <> struct GRefTraits<GVariant> : Counted<g_variant_ref, g_variant_unref> {};
template <> struct GRefTraits<GBytes> : Counted<g_bytes_ref, g_bytes_unref> {};
template <> struct GRefTraits<GKeyFile> : Counted<g_key_file_ref, g_key_file_unref> {};
template <> struct GRefTraits<GUri> : Counted<g_uri_ref, g_uri_unref> {};
template <> struct GRefTraits<GMainLoop> : Counted<g_main_loop_ref, g_main_loop_unref> {};
template <> struct GRefTraits<WebKitUserScript>
    : Counted<webkit_user_script_ref, webkit_user_script_unref> {};
template <> struct GRefTraits<WebKitScriptMessageReply>
    : Counted<webkit_script_message_reply_ref, webkit_script_message_reply_unref> {};
template <> struct GRefTraits<char> : SingleOwner<g_free> {};
template <> struct GRefTraits<char*> : SingleOwner<g_strfreev> {};
template <> struct GRefTraits<GError> : SingleOwner<g_error_free> {};
// clang-format on

template <typename T>
concept GCounted = requires(T* p) {
  GRefTraits<T>::ref(p);
};

template <typename T>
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
  static GRef ref(T* p) requires GCounted<T> {
    if (p) GRefTraits<T>::ref(p);
    return adopt(p);
  }

  GRef(const GRef& o) requires GCounted<T> : p_(o.p_) {
    if (p_) GRefTraits<T>::ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) GRefTraits<T>::unref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  // For a "transfer full" out parameter, such as a GError**.
  T** out() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Takes over a "transfer full" result: adopt(g_file_get_path(file)).
template <typename T>
GRef<T> adopt(T* p) {
  return GRef<T>::adopt(p);
}

// Sinks a floating reference (fresh widgets) or adds one.
template <typename T>
GRef<T> ref_sink(T* p) {
  if (p) g_object_ref_sink(p);
  return GRef<T>::adopt(p);
}

}  // namespace velaro::platform::gtk
