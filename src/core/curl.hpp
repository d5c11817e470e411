#pragma once
// Owning wrappers for libcurl handles. Only the HTTP client module includes this;
// everywhere else speaks HttpClient.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "core/error.hpp"

namespace wc {

// libcurl's process-wide set-up, done once; later calls give the first outcome.
Status curl_global_setup();

// One transfer handle.
class CurlEasy {
 public:
  CurlEasy() : handle_(curl_easy_init()) {}

  CURL* get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }

  template <class T>
  CURLcode set(CURLoption option, T value) {
    return curl_easy_setopt(handle_.get(), option, value);
  }
  template <class T>
  CURLcode info(CURLINFO what, T* out) const {
    return curl_easy_getinfo(handle_.get(), what, out);
  }

 private:
  struct Free {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  std::unique_ptr<CURL, Free> handle_;
};

// A header list for CURLOPT_HTTPHEADER and friends.
class CurlHeaderList {
 public:
  // False when libcurl could not copy the line.
  bool append(const std::string& line);
  curl_slist* get() const { return list_.get(); }

 private:
  struct Free {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<curl_slist, Free> list_;
};

// A driver for transfers; it also holds the connection cache they reuse.
class CurlMulti {
 public:
  CurlMulti() : handle_(curl_multi_init()) {}

  CURLM* get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  struct Free {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
  };
  std::unique_ptr<CURLM, Free> handle_;
};

// The process-wide share of DNS answers and TLS sessions, safe across threads.
// Connections are not shared here: libcurl does not support sharing them between
// threads, so each thread keeps its own pool in its CurlMulti.
CURLSH* curl_process_share();

}  // namespace wc
