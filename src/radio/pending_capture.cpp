// TEMPORARY stand-in for the recording task until capture.cpp arrives; deleted at merge.
// It records nothing: it waits for the stop and then ends as the real task does.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/runtime.hpp"
#include "radio/capture.hpp"
#include "radio/registry.hpp"

namespace wc::radio {

void spawn_record_station(const ContextPtr& ctx, const SessionPtr& session) {
  std::thread([ctx, session] {
    set_thread_name("aufnahme");
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, session->stop.get_token(), [] { return false; });
    lock.unlock();
    std::function<void(bool)> ended;
    Origin origin;
    {
      std::lock_guard session_lock(session->mutex);
      ended = session->hooks.ended;
      origin = session->origin;
    }
    if (origin == Origin::manual) registry_session_ended(*ctx, session);
    if (ended) ended(false);
  }).detach();
}

}  // namespace wc::radio
