// TEMPORARY: stands in for the capture module's definition until it is merged; delete this
// file then.
#include <algorithm>

#include "radio/capture.hpp"

namespace wc::radio {

bool is_hls_url(std::string_view url) {
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  auto slash = url.rfind('/');
  auto segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
  auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto extension = segment.substr(dot + 1);
  return extension.size() == 4 && std::ranges::equal(extension, std::string_view("m3u8"), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

}  // namespace wc::radio
