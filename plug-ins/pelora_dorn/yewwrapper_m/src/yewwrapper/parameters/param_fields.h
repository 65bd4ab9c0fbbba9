// A parameter class's settings described once: each field's name (the text map's key and the
// caffe message's field are spelt alike), its member and the default a text map without the key
// gives. The caffe reader takes the message's own defaults, as the message declares them.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PARAM_FIELDS_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PARAM_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <variant>

#include "parammap.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace hpc {
namespace yewwrapper {

// The named field of the message, converted to the member's type; the message's default when it
// is not set. A name the message lacks leaves out as it is (the tests read both paths alike).
void caffeValue(const google::protobuf::Message &message, const char *name, uint64_t &out);
void caffeValue(const google::protobuf::Message &message, const char *name, int64_t &out);
void caffeValue(const google::protobuf::Message &message, const char *name, uint32_t &out);
void caffeValue(const google::protobuf::Message &message, const char *name, int32_t &out);
void caffeValue(const google::protobuf::Message &message, const char *name, float &out);
void caffeValue(const google::protobuf::Message &message, const char *name, bool &out);

inline void mapValue(const ParamMap &m, const char *key, uint64_t &out) { m.getUInt64(key, out); }
inline void mapValue(const ParamMap &m, const char *key, int64_t &out) { m.getInt64(key, out); }
inline void mapValue(const ParamMap &m, const char *key, uint32_t &out) { m.getUInt(key, out); }
inline void mapValue(const ParamMap &m, const char *key, int32_t &out) { m.getInt(key, out); }
inline void mapValue(const ParamMap &m, const char *key, float &out) { m.getFloat(key, out); }
inline void mapValue(const ParamMap &m, const char *key, bool &out) { m.getBool(key, out); }

template <class Owner, class T>
struct TypedField {
  T Owner::*member;
  T mapDefault;
};

template <class Owner>
struct ParamField {
  const char *name;
  std::variant<TypedField<Owner, uint64_t>, TypedField<Owner, int64_t>,
               TypedField<Owner, uint32_t>, TypedField<Owner, int32_t>, TypedField<Owner, float>,
               TypedField<Owner, bool>>
      typed;
};

template <class Owner, class T>
ParamField<Owner> paramField(const char *name, T Owner::*member, T mapDefault) {
  return {name, TypedField<Owner, T>{member, mapDefault}};
}

// Every field from a text map block: its default, then the block's value where it has one.
template <class Owner, size_t N>
void readFields(const ParamField<Owner> (&fields)[N], Owner &owner, const ParamMap &block) {
  for (const ParamField<Owner> &f : fields)
    std::visit(
        [&](const auto &t) {
          owner.*t.member = t.mapDefault;
          mapValue(block, f.name, owner.*t.member);
        },
        f.typed);
}

// Every field from the named section of the layer's text map (defaults when it has none).
template <class Owner, size_t N>
void readSection(const ParamField<Owner> (&fields)[N], Owner &owner, const ParamMap &map,
                 const char *section) {
  ParamMap block;
  map.getMap(section, block);
  readFields(fields, owner, block);
}

// Every field from the caffe message.
template <class Owner, size_t N>
void copyFields(const ParamField<Owner> (&fields)[N], Owner &owner,
                const google::protobuf::Message &message) {
  for (const ParamField<Owner> &f : fields)
    std::visit([&](const auto &t) { caffeValue(message, f.name, owner.*t.member); }, f.typed);
}

}  // namespace yewwrapper
}  // namespace hpc

#endif
