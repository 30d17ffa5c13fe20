#include "bench/host_http.h"

#include <curl/curl.h>

namespace kivo::bench {

namespace {

std::size_t append(char* data, std::size_t, std::size_t n, void* body) {
  static_cast<std::string*>(body)->append(data, n);
  return n;
}

}  // namespace

HostHttp::HostHttp(const std::string& token) {
  CURL* h = curl_easy_init();
  curl_ = h;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 120000L);
  curl_slist* list = nullptr;
  if (!token.empty()) list = curl_slist_append(list, ("Authorization: Bearer " + token).c_str());
  list = curl_slist_append(list, "Expect:");
  headers_ = list;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_);
}

HostHttp::~HostHttp() {
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
  curl_easy_cleanup(static_cast<CURL*>(curl_));
}

long HostHttp::get(const std::string& url) {
  CURL* h = static_cast<CURL*>(curl_);
  body_.clear();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (curl_easy_perform(h) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

void HostHttpStart() { curl_global_init(CURL_GLOBAL_DEFAULT); }
void HostHttpStop() { curl_global_cleanup(); }

}  // namespace kivo::bench
