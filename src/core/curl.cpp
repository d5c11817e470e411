/*
 * Runs libcurl's global set-up once, grows header lists, and builds the single share handle on top
 * of that set-up. The set-up outcome and the share are function-local statics, so threads racing
 * on the first call wait for one initialisation, and a failure is remembered instead of retried.
 */
#include "core/curl.hpp"

#include <array>
#include <mutex>

#include "core/codes.hpp"

namespace wc {

Status curl_global_setup() {
  static const Status outcome = []() -> Status {
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) return fail(codes::kNetworkFailed, curl_easy_strerror(rc));
    return {};
  }();
  return outcome;
}

bool CurlHeaderList::append(const std::string& line) {
  curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
  if (!grown) return false;
  // For a non-empty list libcurl returns the same head that list_ already owns, so a reset without
  // this release would free the list just extended.
  list_.release();
  list_.reset(grown);
  return true;
}

namespace {

// One lock per kind of shared data, as libcurl asks.
std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) {
  share_locks[static_cast<size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void*) { share_locks[static_cast<size_t>(data)].unlock(); }

}  // namespace

CURLSH* curl_process_share() {
  // Lives until the process ends, like the clients that use it.
  static CURLSH* const share = [] {
    if (!curl_global_setup()) return static_cast<CURLSH*>(nullptr);
    CURLSH* s = curl_share_init();
    if (!s) return s;
    // The lock callbacks go in before anything is shared.
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return share;
}

}  // namespace wc
