// Results of reference programs kept in a folder shared by several build trees of one test run
// (scripts/test names it in PELORA_REFERENCE_CACHE): the later builds' test programs ask the
// same programs with the same inputs as the sanitizer build's, and need not start python for them.
// A result is stored beside the whole request it answers (program text and input bytes) and
// used only when a later request is byte for byte that one, so it can never be stale.
#ifndef PELORA_COMMON_TESTING_REFERENCE_CACHE_H
#define PELORA_COMMON_TESTING_REFERENCE_CACHE_H

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "testing/read_file.h"

namespace pelora_testing {

namespace reference_cache_detail {

// The folder, empty when the run keeps no results.
inline std::string folder() {
  const char *dir = std::getenv("PELORA_REFERENCE_CACHE");
  return dir ? dir : "";
}

// File name of a request: FNV-1a of its bytes. Requests that share a name only overwrite each
// other's result; the stored request tells them apart.
inline std::string file_of(const std::string &dir, const std::string &request) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : request) h = (h ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof(name), "/%016llx", static_cast<unsigned long long>(h));
  return dir + name;
}

}  // namespace reference_cache_detail

// Appends a length-prefixed field to a request (or a result), so that no two lists of fields
// read the same.
inline void add_field(std::string &to, const void *data, size_t bytes) {
  const uint64_t n = bytes;
  to.append(reinterpret_cast<const char *>(&n), sizeof(n));
  if (bytes) to.append(static_cast<const char *>(data), bytes);
}

// The request of running `script` under `python` on flat arrays of numbers.
template <typename T>
std::string reference_request(const std::string &python, const std::string &script,
                              const std::vector<std::vector<T>> &inputs) {
  std::string request;
  add_field(request, python.data(), python.size());
  add_field(request, script.data(), script.size());
  for (const std::vector<T> &in : inputs) add_field(request, in.data(), in.size() * sizeof(T));
  return request;
}

// The fields add_field wrote, in order; false when `from` is not such a list.
inline bool split_fields(const std::string &from, std::vector<std::string> &fields) {
  fields.clear();
  for (size_t at = 0; at < from.size();) {
    uint64_t n = 0;
    if (from.size() - at < sizeof(n)) return false;
    from.copy(reinterpret_cast<char *>(&n), sizeof(n), at);
    at += sizeof(n);
    if (from.size() - at < n) return false;
    fields.push_back(from.substr(at, n));
    at += n;
  }
  return true;
}

// The result stored for exactly `request`; false when there is none (or no folder).
inline bool find_reference(const std::string &request, std::string &result) {
  const std::string dir = reference_cache_detail::folder();
  if (dir.empty()) return false;
  std::string stored;
  if (!pelora_testing::readFile(reference_cache_detail::file_of(dir, request), &stored)) return false;
  uint64_t n = 0;
  if (stored.size() < sizeof(n)) return false;
  stored.copy(reinterpret_cast<char *>(&n), sizeof(n));
  if (n != request.size() || stored.size() - sizeof(n) < n ||
      stored.compare(sizeof(n), n, request) != 0) {
    return false;
  }
  result = stored.substr(sizeof(n) + n);
  return true;
}

// Stores the result of `request` (nothing without a folder). Written aside and renamed into
// place, so a reader never sees half a file, whichever program writes it.
inline void store_reference(const std::string &request, const std::string &result) {
  const std::string dir = reference_cache_detail::folder();
  if (dir.empty()) return;
  const std::string path = reference_cache_detail::file_of(dir, request);
  static std::atomic<unsigned> writes{0};
  const std::string part =
      path + "." + std::to_string(getpid()) + "." + std::to_string(writes++) + ".part";
  std::string stored;
  add_field(stored, request.data(), request.size());
  stored += result;
  {
    std::ofstream out(part, std::ios::binary);
    out.write(stored.data(), std::streamsize(stored.size()));
    if (!out.flush()) {
      out.close();
      std::remove(part.c_str());
      return;
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) std::remove(part.c_str());
}

}  // namespace pelora_testing

#endif
