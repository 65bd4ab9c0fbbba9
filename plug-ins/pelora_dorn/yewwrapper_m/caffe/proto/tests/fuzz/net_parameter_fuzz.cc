// libFuzzer target: any bytes through the backend's NetParameter parse, then serialise, parse
// and serialise again. Whatever the first parse accepts must write out bytes that parse back
// and write out unchanged. scripts/fuzz-caffe-proto runs it under libFuzzer; every build replays
// its seeds.
#include "caffe_full.pb.h"

#include <google/protobuf/io/coded_stream.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "net_parameter_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT_MAX) return 0;
  caffe::NetParameter first;
  google::protobuf::io::CodedInputStream in(data, static_cast<int>(size));
  in.SetTotalBytesLimit(INT_MAX);
  if (!first.ParsePartialFromCodedStream(&in)) return 0;
  // Sizing and both readings of the required-field check must agree with the bytes.
  const bool initialized = first.IsInitialized();

  std::string bytes;
  if (!first.SerializePartialToString(&bytes)) Fail("serialising a parsed message failed");
  if (bytes.size() != first.ByteSizeLong()) Fail("size differs from the bytes written");

  caffe::NetParameter second;
  if (!second.ParsePartialFromString(bytes)) Fail("written bytes do not parse");
  if (second.IsInitialized() != initialized) Fail("completeness changed in the round trip");
  if (second.SerializePartialAsString() != bytes) Fail("second serialisation differs");

  // Copies write the same bytes as well.
  caffe::NetParameter copy(second);
  if (copy.SerializePartialAsString() != bytes) Fail("copy serialises differently");
  return 0;
}
