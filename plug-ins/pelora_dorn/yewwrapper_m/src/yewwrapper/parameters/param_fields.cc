/*
 * Moves one described setting from a text map or a protobuf message into a class member whose type
 * is known only at run time. The templates in the header loop over a field table and pass each
 * record with an untyped pointer to readMapField or copyCaffeField. Those switch on the record's
 * type tag, restore the typed reference and call the matching overload, and message fields are
 * looked up by name through protobuf reflection.
 */
#include "parameters/param_fields.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace hpc {
namespace yewwrapper {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Leaves out untouched when the message has no such single field.
template <class T>
void readAs(const Message &message, const char *name, T &out) {
  const FieldDescriptor *field = message.GetDescriptor()->FindFieldByName(name);
  // The single-value getters below must not be used on a repeated field.
  if (!field || field->is_repeated()) return;
  const auto *r = message.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: out = static_cast<T>(r->GetInt32(message, field)); break;
    case FieldDescriptor::CPPTYPE_INT64: out = static_cast<T>(r->GetInt64(message, field)); break;
    case FieldDescriptor::CPPTYPE_UINT32: out = static_cast<T>(r->GetUInt32(message, field)); break;
    case FieldDescriptor::CPPTYPE_UINT64: out = static_cast<T>(r->GetUInt64(message, field)); break;
    case FieldDescriptor::CPPTYPE_FLOAT: out = static_cast<T>(r->GetFloat(message, field)); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: out = static_cast<T>(r->GetDouble(message, field)); break;
    case FieldDescriptor::CPPTYPE_BOOL: out = static_cast<T>(r->GetBool(message, field)); break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // An enum arrives as its number, so an integer member can hold it.
      out = static_cast<T>(r->GetEnumValue(message, field));
      break;
    // Strings and sub-messages have no numeric conversion, so out keeps its value.
    default: break;
  }
}

}  // namespace

// One overload for each member type in YEWWRAPPER_FIELD_TYPES; a type added to that list needs one
// here and a mapValue as well.
void caffeValue(const Message &m, const char *name, uint64_t &out) { readAs(m, name, out); }
void caffeValue(const Message &m, const char *name, int64_t &out) { readAs(m, name, out); }
void caffeValue(const Message &m, const char *name, uint32_t &out) { readAs(m, name, out); }
void caffeValue(const Message &m, const char *name, int32_t &out) { readAs(m, name, out); }
void caffeValue(const Message &m, const char *name, float &out) { readAs(m, name, out); }
void caffeValue(const Message &m, const char *name, bool &out) { readAs(m, name, out); }
void caffeValue(const Message &m, const char *name, uint8_t &out) { readAs(m, name, out); }

void readMapField(const FieldRecord &field, void *target, const ParamMap &block) {
  switch (field.type) {
// The default is written first because a missing key leaves value as it stands. The cast relies on
// target pointing to a member of the tagged type.
#define YEWWRAPPER_FIELD_READ(T, m, tag)  \
  case FieldType::tag: {                  \
    T &value = *static_cast<T *>(target); \
    value = field.mapDefault.m;           \
    mapValue(block, field.name, value);   \
    break;                                \
  }
    YEWWRAPPER_FIELD_TYPES(YEWWRAPPER_FIELD_READ)
#undef YEWWRAPPER_FIELD_READ
  }
}

void copyCaffeField(const FieldRecord &field, void *target, const Message &message) {
  switch (field.type) {
// The field's own default wins only when it has one and the message leaves the field unset. An
// unset MovingAvg decay becomes 1 this way, while an unset log scale takes the message's default.
#define YEWWRAPPER_FIELD_COPY(T, m, tag)                         \
  case FieldType::tag: {                                         \
    T &value = *static_cast<T *>(target);                        \
    if (field.ownCaffeDefault && !caffeHas(message, field.name)) \
      value = field.caffeDefault.m;                              \
    else                                                         \
      caffeValue(message, field.name, value);                    \
    break;                                                       \
  }
    YEWWRAPPER_FIELD_TYPES(YEWWRAPPER_FIELD_COPY)
#undef YEWWRAPPER_FIELD_COPY
  }
}

bool caffeHas(const Message &message, const char *name) {
  const FieldDescriptor *field = message.GetDescriptor()->FindFieldByName(name);
  // The repeated test comes before HasField, which protobuf allows only on single fields. An
  // unknown name gives false.
  return field && !field->is_repeated() && message.GetReflection()->HasField(message, field);
}

}  // namespace yewwrapper
}  // namespace hpc
