// A parameter class's settings described once: each field's name (the text map's key and the
// caffe message's field are spelt alike), its member and the default a text map without the key
// gives. The caffe reader takes the message's own defaults, as the message declares them, unless
// the field names its own value for a message that leaves it unset.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PARAM_FIELDS_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PARAM_FIELDS_H

#include <cstddef>
#include <cstdint>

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
void caffeValue(const google::protobuf::Message &message, const char *name, uint8_t &out);
// Whether the message sets the named single field.
bool caffeHas(const google::protobuf::Message &message, const char *name);

inline void mapValue(const ParamMap &m, const char *key, uint64_t &out) { m.getUInt64(key, out); }
inline void mapValue(const ParamMap &m, const char *key, int64_t &out) { m.getInt64(key, out); }
inline void mapValue(const ParamMap &m, const char *key, uint32_t &out) { m.getUInt(key, out); }
inline void mapValue(const ParamMap &m, const char *key, int32_t &out) { m.getInt(key, out); }
inline void mapValue(const ParamMap &m, const char *key, float &out) { m.getFloat(key, out); }
inline void mapValue(const ParamMap &m, const char *key, bool &out) { m.getBool(key, out); }
// A one-byte flag: a yes/no value kept as 1 or 0.
inline void mapValue(const ParamMap &m, const char *key, uint8_t &out) {
  bool flag = out != 0;
  if (m.getBool(key, flag)) out = flag ? 1 : 0;
}

// The member types a field may have: (type, union member, tag).
#define YEWWRAPPER_FIELD_TYPES(X) \
  X(uint64_t, u64, kUInt64)       \
  X(int64_t, i64, kInt64)         \
  X(uint32_t, u32, kUInt32)       \
  X(int32_t, i32, kInt32)         \
  X(float, f32, kFloat)           \
  X(bool, b, kBool)               \
  X(uint8_t, u8, kByte)

#define YEWWRAPPER_FIELD_TAG(T, m, tag) tag,
enum class FieldType : unsigned char { YEWWRAPPER_FIELD_TYPES(YEWWRAPPER_FIELD_TAG) };
#undef YEWWRAPPER_FIELD_TAG

#define YEWWRAPPER_FIELD_VALUE(T, m, tag) T m;
union FieldValue {
  YEWWRAPPER_FIELD_TYPES(YEWWRAPPER_FIELD_VALUE)
};
#undef YEWWRAPPER_FIELD_VALUE

// What a field is whatever class it belongs to; the value read and written is the one of `type`.
struct FieldRecord {
  const char *name;
  FieldType type;
  FieldValue mapDefault;
  bool ownCaffeDefault;
  FieldValue caffeDefault;
};

// The field's default, then the block's value where it has one; or the message's value (its
// own default when unset), or the field's own value where it names one and the message leaves it
// unset. `target` is the member, of the record's type.
void readMapField(const FieldRecord &field, void *target, const ParamMap &block);
void copyCaffeField(const FieldRecord &field, void *target,
                    const google::protobuf::Message &message);

// The record and the member it reads. The work is done once for every class in the two
// functions above: a template over the class and the member type, made again for every
// parameter class, was a third of the parameter sources' compile time.
template <class Owner>
struct ParamField {
  FieldRecord record;
#define YEWWRAPPER_FIELD_MEMBER(T, m, tag) T Owner::*m;
  union {
    YEWWRAPPER_FIELD_TYPES(YEWWRAPPER_FIELD_MEMBER)
  } member;
#undef YEWWRAPPER_FIELD_MEMBER

  void *target(Owner &owner) const {
    switch (record.type) {
#define YEWWRAPPER_FIELD_TARGET(T, m, tag) \
  case FieldType::tag:                     \
    return &(owner.*member.m);
      YEWWRAPPER_FIELD_TYPES(YEWWRAPPER_FIELD_TARGET)
#undef YEWWRAPPER_FIELD_TARGET
    }
    return nullptr;
  }
};

#define YEWWRAPPER_FIELD_MAKE(T, m, tag)                                             \
  template <class Owner>                                                             \
  ParamField<Owner> makeParamField(const char *name, T Owner::*member, T mapDefault, \
                                   bool ownCaffeDefault, T caffeDefault) {           \
    ParamField<Owner> f{};                                                           \
    f.record.name = name;                                                            \
    f.record.type = FieldType::tag;                                                  \
    f.record.mapDefault.m = mapDefault;                                              \
    f.record.ownCaffeDefault = ownCaffeDefault;                                      \
    f.record.caffeDefault.m = caffeDefault;                                          \
    f.member.m = member;                                                             \
    return f;                                                                        \
  }
YEWWRAPPER_FIELD_TYPES(YEWWRAPPER_FIELD_MAKE)
#undef YEWWRAPPER_FIELD_MAKE

template <class Owner, class T>
ParamField<Owner> paramField(const char *name, T Owner::*member, T mapDefault) {
  return makeParamField(name, member, mapDefault, false, T{});
}

// A field whose caffe reader takes its own value where the message leaves it unset.
template <class Owner, class T>
ParamField<Owner> paramField(const char *name, T Owner::*member, T mapDefault, T caffeDefault) {
  return makeParamField(name, member, mapDefault, true, caffeDefault);
}

// Every field from a text map block: its default, then the block's value where it has one.
template <class Owner, size_t N>
void readFields(const ParamField<Owner> (&fields)[N], Owner &owner, const ParamMap &block) {
  for (const ParamField<Owner> &f : fields) readMapField(f.record, f.target(owner), block);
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
  for (const ParamField<Owner> &f : fields) copyCaffeField(f.record, f.target(owner), message);
}

// A settings record filled from the named text map section, or from the caffe message.
template <class Settings, size_t N>
Settings sectionSettings(const ParamField<Settings> (&fields)[N], const ParamMap &map,
                         const char *section) {
  Settings s{};
  readSection(fields, s, map, section);
  return s;
}

template <class Settings, size_t N>
Settings caffeSettings(const ParamField<Settings> (&fields)[N],
                       const google::protobuf::Message &message) {
  Settings s{};
  copyFields(fields, s, message);
  return s;
}

}  // namespace yewwrapper
}  // namespace hpc

#endif
