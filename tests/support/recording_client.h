// An HTTP client that sends nothing: it keeps every request and gives each the same prepared
// result, for tests that look at what a piece of work asks for, through which client, and how
// it takes a failure.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "base/http.h"

namespace kelvra::test {

class RecordingClient : public HttpClient {
 public:
  explicit RecordingClient(Result<HttpResponse> answer)
      : HttpClient(std::chrono::seconds(1)), answer_(std::move(answer)) {}

  [[nodiscard]] Result<HttpResponse> send(const Context& /*context*/, const HttpRequest& request,
                                          std::size_t /*bodyLimit*/) const override {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return answer_;
  }

  [[nodiscard]] std::vector<HttpRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Result<HttpResponse> answer_;
  mutable std::mutex mutex_;
  mutable std::vector<HttpRequest> requests_;
};

}  // namespace kelvra::test
