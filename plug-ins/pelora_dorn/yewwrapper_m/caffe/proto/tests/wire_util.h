// Helpers shared by the schema tests: hex text <-> bytes, and the parse and serialise paths
// the backend uses (a coded stream over a flat buffer).
#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

namespace caffe_test {

// "0A 06 01" -> the three bytes; spaces are ignored.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                        : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

// Checked parse through a coded stream with the total-bytes limit raised, as the backend does.
inline bool ParseCoded(google::protobuf::Message* m, const std::string& bytes) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  in.SetTotalBytesLimit(INT_MAX);
  return m->ParseFromCodedStream(&in);
}

inline bool ParsePartialCoded(google::protobuf::Message* m, const std::string& bytes) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  in.SetTotalBytesLimit(INT_MAX);
  return m->ParsePartialFromCodedStream(&in);
}

// Serialises through a coded stream whose buffers are three bytes long, so that embedded
// messages and packed runs straddle buffer ends instead of going straight into one array.
inline std::string SerializeInSmallBlocks(const google::protobuf::Message& m) {
  std::string out(m.ByteSizeLong(), '\0');
  google::protobuf::io::ArrayOutputStream raw(&out[0], static_cast<int>(out.size()), 3);
  google::protobuf::io::CodedOutputStream coded(&raw);
  if (!m.SerializePartialToCodedStream(&coded)) return "<failed>";
  return out;
}

}  // namespace caffe_test
