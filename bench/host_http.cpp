/*
 * Sends GETs and POSTs over one reused libcurl handle and times how soon the decoded body reaches
 * a chosen size. get and post each choose the method and header list, then perform clears the
 * previous reply and runs the exchange while append gathers the body. The getters for first byte
 * and received bytes ask the handle about its latest transfer, so read them before the next
 * request.
 */
#include "bench/host_http.h"

#include <curl/curl.h>

namespace kivo::bench {

std::size_t HostHttp::append(char* data, std::size_t, std::size_t n, void* self) {
  HostHttp& http = *static_cast<HostHttp*>(self);
  // Only the chunk that crosses the mark sets the time: with a mark of 1000, growing from 900 to
  // 1100 does, and later chunks do not. A mark of 0 is never crossed.
  const bool before = http.body_.size() < http.mark_;
  http.body_.append(data, n);
  if (before && http.body_.size() >= http.mark_)
    http.marked_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - http.began_).count();
  return n;
}

HostHttp::HostHttp(const std::string& token) {
  CURL* h = curl_easy_init();
  curl_ = h;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 120000L);
  curl_slist* list = nullptr;
  if (!token.empty()) list = curl_slist_append(list, ("Authorization: Bearer " + token).c_str());
  // The empty value stops libcurl from adding its own Expect header, which could hold a larger
  // POST back for a 100 Continue.
  list = curl_slist_append(list, "Expect:");
  headers_ = list;
  // A post sends the same headers and its body's type.
  curl_slist* posting = nullptr;
  // Copied node by node, because appending to the first list would send the content type with GETs
  // too.
  for (curl_slist* h = list; h; h = h->next) posting = curl_slist_append(posting, h->data);
  post_headers_ = curl_slist_append(posting, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
}

HostHttp::~HostHttp() {
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
  curl_slist_free_all(static_cast<curl_slist*>(post_headers_));
  curl_easy_cleanup(static_cast<CURL*>(curl_));
}

long HostHttp::get(const std::string& url) {
  CURL* h = static_cast<CURL*>(curl_);
  // Returns the handle to GET after a post.
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
  return perform(url);
}

long HostHttp::post(const std::string& url, const std::string& json) {
  CURL* h = static_cast<CURL*>(curl_);
  // The size goes first: libcurl copies that many bytes in the next call.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, json.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(post_headers_));
  return perform(url);
}

long HostHttp::perform(const std::string& url) {
  CURL* h = static_cast<CURL*>(curl_);
  body_.clear();
  marked_ = 0;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  began_ = std::chrono::steady_clock::now();
  // A transfer that breaks midway returns 0 but can leave part of a body behind.
  if (curl_easy_perform(h) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

double HostHttp::firstByteSeconds() const {
  curl_off_t us = 0;
  curl_easy_getinfo(static_cast<CURL*>(curl_), CURLINFO_STARTTRANSFER_TIME_T, &us);
  return static_cast<double>(us) / 1e6;
}

std::uint64_t HostHttp::receivedBytes() const {
  curl_off_t bytes = 0;
  curl_easy_getinfo(static_cast<CURL*>(curl_), CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  return static_cast<std::uint64_t>(bytes);
}

void HostHttpStart() { curl_global_init(CURL_GLOBAL_DEFAULT); }
void HostHttpStop() { curl_global_cleanup(); }

}  // namespace kivo::bench
