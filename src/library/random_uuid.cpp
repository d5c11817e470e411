/*
 * Formats UUIDs from a generator kept per thread, so concurrent callers need no lock.
 */
#include "library/random_uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace wc::library {

std::string random_uuid() {
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

}  // namespace wc::library
