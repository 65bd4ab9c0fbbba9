// A parameter class's settings described once: each field's name (the text map's key and the
// caffe message's field are spelt alike), its member and the default a text map without the key
// gives. The caffe reader takes the message's own defaults, as the message declares them, unless
// the field names its own value for a message that leaves it unset.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PARAM_FIELDS_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PARAM_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <utility>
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

template <class Owner, class T>
struct TypedField {
  T Owner::*member;
  T mapDefault;
  bool ownCaffeDefault;
  T caffeDefault;
};

template <class Owner>
struct ParamField {
  const char *name;
  std::variant<TypedField<Owner, uint64_t>, TypedField<Owner, int64_t>, TypedField<Owner, uint32_t>,
               TypedField<Owner, int32_t>, TypedField<Owner, float>, TypedField<Owner, bool>,
               TypedField<Owner, uint8_t>>
      typed;
};

template <class Owner, class T>
ParamField<Owner> paramField(const char *name, T Owner::*member, T mapDefault) {
  return {name, TypedField<Owner, T>{member, mapDefault, false, T{}}};
}

// A field whose caffe reader takes its own value where the message leaves it unset.
template <class Owner, class T>
ParamField<Owner> paramField(const char *name, T Owner::*member, T mapDefault, T caffeDefault) {
  return {name, TypedField<Owner, T>{member, mapDefault, true, caffeDefault}};
}

// fn(record) for the alternative the variant holds (a table's variants are never valueless).
// std::visit's dispatch tables and result checks, made again for every parameter class, took a
// fifth of the parameter sources' compile time; a test of the index makes the same choice.
template <class Variant, class Fn, size_t... I>
void visitTyped(const Variant &v, const Fn &fn, std::index_sequence<I...>) {
  const size_t held = v.index();
  ((held == I ? fn(*std::get_if<I>(&v)) : void()), ...);
}

template <class Owner, class Fn>
void visitTyped(const ParamField<Owner> &f, const Fn &fn) {
  using Variant = decltype(f.typed);
  visitTyped(f.typed, fn, std::make_index_sequence<std::variant_size_v<Variant>>());
}

// Every field from a text map block: its default, then the block's value where it has one.
template <class Owner, size_t N>
void readFields(const ParamField<Owner> (&fields)[N], Owner &owner, const ParamMap &block) {
  for (const ParamField<Owner> &f : fields)
    visitTyped(f, [&](const auto &t) {
      owner.*t.member = t.mapDefault;
      mapValue(block, f.name, owner.*t.member);
    });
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
    visitTyped(f, [&](const auto &t) {
      if (t.ownCaffeDefault && !caffeHas(message, f.name))
        owner.*t.member = t.caffeDefault;
      else
        caffeValue(message, f.name, owner.*t.member);
    });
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
