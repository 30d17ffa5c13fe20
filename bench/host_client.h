// One keep-alive connection set up as the host's service client sets it up: libcurl offering every
// encoding it decodes (CURLOPT_ACCEPT_ENCODING ""), decoding the reply as the host does.
#pragma once

#include <curl/curl.h>

#include <string>

namespace kivo::bench {

class HostClient {
 public:
  explicit HostClient(const std::string& token) {
    h_ = curl_easy_init();
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, 120000L);
    if (!token.empty()) headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token).c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* self) {
      static_cast<HostClient*>(self)->body.append(p, n);
      return n;
    });
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, this);
  }
  ~HostClient() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(h_);
  }
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  // The status of a GET of url (0 when the exchange failed); the decoded reply is in body.
  long get(const std::string& url) {
    body.clear();
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(h_) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  std::string body;

 private:
  CURL* h_ = nullptr;
  curl_slist* headers_ = nullptr;
};

}  // namespace kivo::bench
