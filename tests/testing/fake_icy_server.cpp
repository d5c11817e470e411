/*
 * Turns scripted answers into exact bytes and hands them to the HTTP server as raw responses. A
 * test weaves audio and titles into a body, wraps it in an answer and scripts a list for a path;
 * one handler on "/" then picks the answer for each request. The lock guards the scripts and their
 * positions.
 */
#include "testing/fake_icy_server.hpp"

#include <algorithm>

namespace wc::testing {

// The length byte counts units of 16, rounded up: an empty title makes 15 bytes of text and one
// unit, a two-byte title 17 bytes and two units. The count must fit in one byte, so a title can
// have at most 4065 bytes.
std::string icy_metadata_block(std::string_view title) {
  std::string text = "StreamTitle='" + std::string(title) + "';";
  std::size_t blocks = (text.size() + 15) / 16;
  text.resize(blocks * 16, '\0');
  return std::string(1, static_cast<char>(blocks)) + text;
}

void IcyBody::flush_boundary() {
  out_ += title_ ? icy_metadata_block(*title_) : std::string(1, '\0');
  title_.reset();
  left_ = metaint_;
}

// A due block is written only when more audio arrives, so a title set right at the boundary still
// gets into it. With a metaint of 4, six bytes come out as four, a block, then two. Needs a
// metaint above 0, as the loop advances by left_.
IcyBody& IcyBody::audio(std::string_view bytes) {
  while (!bytes.empty()) {
    if (left_ == 0) flush_boundary();
    std::size_t take = std::min(left_, bytes.size());
    out_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    left_ -= take;
  }
  return *this;
}

IcyBody& IcyBody::title(std::string_view title) {
  title_ = std::string(title);
  return *this;
}

// Adds the pending block to a copy, so later audio doesn't write it twice.
std::string IcyBody::bytes() const {
  std::string out = out_;
  if (left_ == 0 && title_) out += icy_metadata_block(*title_);
  return out;
}

IcyAnswer IcyAnswer::stream(std::string body, std::size_t metaint, std::string content_type, std::string status_line) {
  IcyAnswer answer;
  answer.status_line = std::move(status_line);
  answer.headers.emplace_back("Content-Type", std::move(content_type));
  if (metaint > 0) answer.headers.emplace_back("icy-metaint", std::to_string(metaint));
  answer.body = std::move(body);
  return answer;
}

IcyAnswer IcyAnswer::status(int code, std::string reason) {
  IcyAnswer answer;
  answer.status_line = "HTTP/1.0 " + std::to_string(code) + " " + reason;
  return answer;
}

IcyAnswer IcyAnswer::page(std::string content_type, std::string body) {
  IcyAnswer answer;
  answer.status_line = "HTTP/1.0 200 OK";
  answer.headers.emplace_back("Content-Type", std::move(content_type));
  answer.body = std::move(body);
  return answer;
}

FakeIcyServer::FakeIcyServer() {
  http_.on_prefix("/", [this](const FakeRequest& request) { return next_answer(request.path); });
}

void FakeIcyServer::script(std::string path, std::vector<IcyAnswer> answers) {
  std::lock_guard hold(lock_);
  scripts_[std::move(path)] = Script{std::move(answers), 0};
}

FakeResponse FakeIcyServer::next_answer(const std::string& path) {
  IcyAnswer answer = IcyAnswer::status(404, "Not Found");
  {
    std::lock_guard hold(lock_);
    auto it = scripts_.find(path);
    if (it != scripts_.end() && !it->second.answers.empty()) {
      auto& script = it->second;
      // The position keeps counting past the end; the minimum holds the index on the last answer.
      answer = script.answers[std::min(script.next, script.answers.size() - 1)];
      ++script.next;
    }
  }
  std::string bytes = answer.status_line + "\r\n";
  for (const auto& [name, value] : answer.headers) bytes += name + ": " + value + "\r\n";
  bytes += "\r\n";
  bytes += answer.body;
  FakeResponse response = FakeResponse::raw_bytes(std::move(bytes));
  response.stall = answer.stall_before_head;
  response.ending = answer.ending;
  return response;
}

}  // namespace wc::testing
