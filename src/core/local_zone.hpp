#pragma once
// The time zone local wall-clock times are read in: the one of $TZ when it names a known
// zone (as localtime_r, which names recordings, honours it), else /etc/localtime, else UTC.
// Callers that must be testable take a zone as an argument and use this only as the default.
namespace date {
class time_zone;
}

namespace wc {

const date::time_zone& local_time_zone();

}  // namespace wc
