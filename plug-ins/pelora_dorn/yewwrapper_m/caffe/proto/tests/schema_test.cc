// The registered schema: the embedded descriptor, the declaration walk against an independent
// table of every field and enumeration, default instances and the generated factory.
#include "caffe_full.pb.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "schema_table.inc"

namespace {

namespace pb = google::protobuf;

// One F line of the table. The texts stay as written there: def is "-" when no default is
// declared, and a string default keeps its surrounding quotes.
struct FieldRow {
  std::string name;
  int number = 0;
  std::string label, type, def;
  bool packed = false;
};

struct EnumRow {
  std::string name;  // relative to the package, e.g. "ParamSpec.DimCheckMode"
  std::vector<std::pair<std::string, int>> values;
};

// The vectors keep table order, because the descriptor check compares them with the descriptor
// index by index.
struct MessageRow {
  std::string name;  // relative to the package, e.g. "RpnProposalLayerParameter.TestDescParam"
  std::vector<FieldRow> fields;
  std::vector<std::string> enums;   // nested, in declaration order
  std::vector<std::string> nested;  // nested messages, in declaration order
};

// The maps find a row by its package-relative name, while the vectors hold the order that the maps
// lose. Nested types are keyed by their dotted name, so equal short names under different parents
// stay apart.
struct Table {
  std::vector<std::string> message_order;  // every message, parents before their nested ones
  std::map<std::string, MessageRow> messages;
  std::map<std::string, EnumRow> enums;
  std::vector<std::string> top_level;
  std::vector<std::string> file_enums;
};

// "RpnProposalLayerParameter.TestDescParam" gives "RpnProposalLayerParameter"; a name without a
// dot gives the empty string, which marks a file-level type.
std::string Parent(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(0, dot);
}

// Parses kSchemaTable once, on first call, and hands every test the same constant object. Each
// line is a set of words: "M name" opens a message, "F name number label type default [packed]"
// adds a field to it, and "E name VALUE=number ..." declares an enumeration.
const Table& SchemaTable() {
  static const Table table = [] {
    Table t;
    // Files a message or enum under its parent message, or at file level.
    auto attach = [&t](const std::string& name, std::vector<std::string> MessageRow::*list,
                       std::vector<std::string>* file_level) {
      // at() throws when the parent has not been read yet, so a parent's M line has to come before
      // the lines of its nested messages and enums.
      const std::string parent = Parent(name);
      (parent.empty() ? *file_level : t.messages.at(parent).*list).push_back(name);
    };
    std::istringstream in(kSchemaTable);
    std::string line;
    MessageRow* current = nullptr;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind, name;
      // Skips blank lines and lines with a single word.
      if (!(words >> kind >> name)) continue;
      if (kind == "M") {
        attach(name, &MessageRow::nested, &t.top_level);
        t.message_order.push_back(name);
        // Later F lines go to this message until the next M line, so a message's fields must be
        // listed before its nested messages. The pointer stays valid as the map grows, because
        // std::map does not move its elements.
        current = &t.messages[name];
        current->name = name;
      } else if (kind == "F") {
        FieldRow f;
        std::string flag;
        f.name = name;
        // Each item is read up to the next white space, so a default in the table cannot contain a
        // space.
        words >> f.number >> f.label >> f.type >> f.def;
        // The flag is optional: when the line ends after the default, the read fails and packed is
        // false.
        f.packed = (words >> flag) && flag == "packed";
        current->fields.push_back(f);
      } else if (kind == "E") {
        EnumRow& e = t.enums[name];
        e.name = name;
        std::string value;
        while (words >> value) {
          size_t eq = value.find('=');
          // For "TEST=1", eq is 4, so the name is the first four characters and atoi starts at
          // index 5. A minus sign after the equals sign is read as part of the number.
          e.values.emplace_back(value.substr(0, eq), std::atoi(value.c_str() + eq + 1));
        }
        attach(name, &MessageRow::enums, &t.file_enums);
      }
    }
    return t;
  }();
  return table;
}

// A type word missing from this map is taken by the caller as the name of an enum or a message, so
// a scalar type new to the schema needs an entry here.
const std::map<std::string, pb::FieldDescriptorProto::Type>& ScalarTypes() {
  static const std::map<std::string, pb::FieldDescriptorProto::Type> types = {
      {"int32", pb::FieldDescriptorProto::TYPE_INT32},
      {"uint32", pb::FieldDescriptorProto::TYPE_UINT32},
      {"int64", pb::FieldDescriptorProto::TYPE_INT64},
      {"float", pb::FieldDescriptorProto::TYPE_FLOAT},
      {"bool", pb::FieldDescriptorProto::TYPE_BOOL},
      {"string", pb::FieldDescriptorProto::TYPE_STRING},
      {"bytes", pb::FieldDescriptorProto::TYPE_BYTES},
  };
  return types;
}

// Any word other than "required" and "repeated" counts as optional.
pb::FieldDescriptorProto::Label LabelOf(const std::string& label) {
  if (label == "required") return pb::FieldDescriptorProto::LABEL_REQUIRED;
  if (label == "repeated") return pb::FieldDescriptorProto::LABEL_REPEATED;
  return pb::FieldDescriptorProto::LABEL_OPTIONAL;
}

// Returns null when no file is registered under this name, so callers assert on the result before
// using it.
const pb::FileDescriptor* SchemaFile() {
  return pb::DescriptorPool::generated_pool()->FindFileByName("caffe_full.proto");
}

// Parses the raw bytes anew, independently of the descriptor pool. EXPECT is used because the
// ASSERT macros return without a value and cannot stand in a function that returns one.
pb::FileDescriptorProto EmbeddedDescriptor() {
  const auto& table = descriptor_table_caffe_5ffull_2eproto;
  pb::FileDescriptorProto proto;
  EXPECT_TRUE(proto.ParseFromArray(table.descriptor, table.size));
  return proto;
}

TEST(Schema, EmbeddedDescriptorIsTheRegisteredFile) {
  const auto& table = descriptor_table_caffe_5ffull_2eproto;
  // A fixed length: a schema edit that lengthens or shortens the descriptor needs a new number
  // here.
  EXPECT_EQ(table.size, 28897);
  EXPECT_STREQ(table.filename, "caffe_full.proto");

  const pb::FileDescriptor* file = SchemaFile();
  ASSERT_NE(file, nullptr);
  // The pool's file is built from exactly these bytes: writing it out again gives them back.
  pb::FileDescriptorProto rebuilt;
  file->CopyTo(&rebuilt);
  EXPECT_EQ(rebuilt.SerializeAsString(), std::string(table.descriptor, table.size));

  pb::FileDescriptorProto proto = EmbeddedDescriptor();
  EXPECT_EQ(proto.name(), "caffe_full.proto");
  EXPECT_EQ(proto.package(), "caffe");
  // Top-level messages only; the two nested ones are counted by the walk below.
  EXPECT_EQ(proto.message_type_size(), 123);
  EXPECT_EQ(proto.enum_type_size(), 2);
  EXPECT_EQ(proto.dependency_size(), 0);
  EXPECT_EQ(proto.service_size(), 0);
  EXPECT_EQ(proto.extension_size(), 0);
  EXPECT_FALSE(proto.has_options());
  EXPECT_FALSE(proto.has_source_code_info());
  EXPECT_FALSE(proto.has_syntax());

  // 125 message types and 40 enumerations in all.
  int messages = 0, enums = file->enum_type_count();
  std::vector<const pb::Descriptor*> todo;
  for (int i = 0; i < file->message_type_count(); ++i) todo.push_back(file->message_type(i));
  // Depth-first walk with an explicit stack, which reaches nested types at any depth. The visiting
  // order does not matter because only totals are kept.
  while (!todo.empty()) {
    const pb::Descriptor* d = todo.back();
    todo.pop_back();
    ++messages;
    enums += d->enum_type_count();
    for (int i = 0; i < d->nested_type_count(); ++i) todo.push_back(d->nested_type(i));
  }
  EXPECT_EQ(messages, 125);
  EXPECT_EQ(enums, 40);
}

TEST(Schema, GeneratedClassesUseTheFileDescriptors) {
  const pb::FileDescriptor* file = SchemaFile();
  ASSERT_NE(file, nullptr);
  // Descriptors are unique objects, so equal pointers prove that a class and the file share one
  // descriptor. The indices are declaration positions, 122 being the last of 123, and inserting a
  // message earlier in the schema shifts them.
  EXPECT_EQ(caffe::BlobShape::descriptor(), file->message_type(0));
  EXPECT_EQ(caffe::NetParameter::descriptor(), file->message_type(6));
  EXPECT_EQ(caffe::LayerParameter::descriptor(), file->message_type(12));
  EXPECT_EQ(caffe::GRUParameter::descriptor(), file->message_type(122));
  EXPECT_EQ(caffe::RpnProposalLayerParameter_TestDescParam::descriptor(),
            caffe::RpnProposalLayerParameter::descriptor()->nested_type(0));
  EXPECT_EQ(caffe::RpnProposalLayerParameter_TrainDescParam::descriptor(),
            caffe::RpnProposalLayerParameter::descriptor()->nested_type(1));
  EXPECT_EQ(caffe::Phase_descriptor(), file->enum_type(0));
  EXPECT_EQ(caffe::InterpType_descriptor(), file->enum_type(1));
  EXPECT_EQ(caffe::ConvolutionParameter_YEWConvolutionForwardAlgo_t_descriptor(),
            caffe::ConvolutionParameter::descriptor()->enum_type(1));
  EXPECT_EQ(caffe::NetParameter::default_instance().GetDescriptor(),
            caffe::NetParameter::descriptor());
  EXPECT_EQ(caffe::NetParameter::default_instance().GetReflection(),
            caffe::NetParameter::default_instance().GetMetadata().reflection);
}

// Field by field and value by value, the embedded descriptor against the table.
TEST(Schema, EveryFieldAndEnumValueMatchesTheTable) {
  const Table& table = SchemaTable();
  // Guards against a truncated table.
  ASSERT_EQ(table.message_order.size(), 125u);
  const pb::FileDescriptorProto file = EmbeddedDescriptor();

  // An ASSERT inside a lambda leaves only that lambda, so a mismatch in one enum does not stop the
  // others from being checked. The traces name the enum and its enclosing messages in the failure
  // output.
  auto check_enum = [&](const pb::EnumDescriptorProto& proto, const std::string& name) {
    SCOPED_TRACE("enum " + name);
    const EnumRow& row = table.enums.at(name);
    // "ParamSpec.DimCheckMode" becomes "DimCheckMode". Without a dot, rfind gives npos, and npos +
    // 1 wraps to 0, so the whole name is kept.
    EXPECT_EQ(proto.name(), name.substr(name.rfind('.') + 1));
    EXPECT_FALSE(proto.has_options());
    ASSERT_EQ(proto.value_size(), static_cast<int>(row.values.size()));
    for (int i = 0; i < proto.value_size(); ++i) {
      EXPECT_EQ(proto.value(i).name(), row.values[i].first);
      EXPECT_EQ(proto.value(i).number(), row.values[i].second);
      EXPECT_FALSE(proto.value(i).has_options());
    }
  };

  // A std::function with a declared type, because the lambda calls itself for nested messages. It
  // captures by reference, so the name it calls is already bound when the first check runs.
  std::function<void(const pb::DescriptorProto&, const MessageRow&)> check_message =
      [&](const pb::DescriptorProto& proto, const MessageRow& row) {
        SCOPED_TRACE("message " + row.name);
        EXPECT_EQ(proto.name(), row.name.substr(row.name.rfind('.') + 1));
        EXPECT_FALSE(proto.has_options());
        EXPECT_EQ(proto.extension_range_size(), 0);
        EXPECT_EQ(proto.oneof_decl_size(), 0);
        // Sizes must agree before the loop indexes row.fields with the descriptor's positions.
        ASSERT_EQ(proto.field_size(), static_cast<int>(row.fields.size()));
        for (int i = 0; i < proto.field_size(); ++i) {
          // Compared by position, so reordering fields fails even when names and numbers are
          // unchanged.
          const pb::FieldDescriptorProto& f = proto.field(i);
          const FieldRow& want = row.fields[i];
          SCOPED_TRACE("field " + want.name);
          EXPECT_EQ(f.name(), want.name);
          EXPECT_EQ(f.number(), want.number);
          EXPECT_EQ(f.label(), LabelOf(want.label));
          auto scalar = ScalarTypes().find(want.type);
          if (scalar != ScalarTypes().end()) {
            EXPECT_EQ(f.type(), scalar->second);
            EXPECT_FALSE(f.has_type_name());
          } else {
            // Every non-scalar name is either a known enum or assumed to be a message; a misspelt
            // name then fails on the type name.
            EXPECT_EQ(f.type(), table.enums.count(want.type)
                                    ? pb::FieldDescriptorProto::TYPE_ENUM
                                    : pb::FieldDescriptorProto::TYPE_MESSAGE);
            // The leading dot marks a fully qualified name, as in ".caffe.BlobShape".
            EXPECT_EQ(f.type_name(), ".caffe." + want.type);
          }
          // Three forms of default: "-" for none, a quoted string, or a bare word.
          if (want.def == "-") {
            EXPECT_FALSE(f.has_default_value());
          } else if (want.def.front() == '"') {
            EXPECT_TRUE(f.has_default_value());
            // Drops the two quotes: a quoted warp has six characters, and substr(1, 4) leaves
            // warp.
            EXPECT_EQ(f.default_value(), want.def.substr(1, want.def.size() - 2));
          } else {
            // Numbers, booleans and enum names are compared as text, so "1" and "1.0" would differ
            // even though they mean the same value.
            EXPECT_EQ(f.default_value(), want.def);
          }
          // The options submessage may exist only on packed fields.
          EXPECT_EQ(f.has_options(), want.packed);
          if (want.packed) {
            EXPECT_TRUE(f.options().packed());
            // One tag byte and one value byte; any further option would make it longer.
            EXPECT_EQ(f.options().ByteSizeLong(), 2u);  // the packed option alone
          }
          EXPECT_FALSE(f.has_extendee());
          EXPECT_FALSE(f.has_json_name());
          EXPECT_FALSE(f.has_oneof_index());
        }
        ASSERT_EQ(proto.enum_type_size(), static_cast<int>(row.enums.size()));
        for (int i = 0; i < proto.enum_type_size(); ++i)
          check_enum(proto.enum_type(i), row.enums[i]);
        ASSERT_EQ(proto.nested_type_size(), static_cast<int>(row.nested.size()));
        // Recurses with the nested message's own row, so its fields, enums and children go through
        // the same checks.
        for (int i = 0; i < proto.nested_type_size(); ++i)
          check_message(proto.nested_type(i), table.messages.at(row.nested[i]));
      };

  // Everything nested is reached from these two file-level loops.
  ASSERT_EQ(file.message_type_size(), static_cast<int>(table.top_level.size()));
  for (int i = 0; i < file.message_type_size(); ++i)
    check_message(file.message_type(i), table.messages.at(table.top_level[i]));
  ASSERT_EQ(file.enum_type_size(), static_cast<int>(table.file_enums.size()));
  for (int i = 0; i < file.enum_type_size(); ++i)
    check_enum(file.enum_type(i), table.file_enums[i]);
}

// Copies the representation so that floats can be compared exactly: unlike ==, this tells 0.0 from
// -0.0. memcpy avoids reading a float through an integer pointer, which the language does not
// allow.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// A fresh message of every type, and every default instance, read the table's defaults with no
// field present; unset sub-messages read as the default instance of their type.
TEST(Schema, FreshMessagesReadTheDeclaredDefaults) {
  const Table& table = SchemaTable();
  pb::MessageFactory* factory = pb::MessageFactory::generated_factory();
  for (const std::string& name : table.message_order) {
    const MessageRow& row = table.messages.at(name);
    SCOPED_TRACE("message " + name);
    const pb::Descriptor* d =
        pb::DescriptorPool::generated_pool()->FindMessageTypeByName("caffe." + row.name);
    ASSERT_NE(d, nullptr);
    // The prototype belongs to the factory and must not be deleted, whereas the object made by
    // New() belongs to the caller and is held by the unique_ptr.
    const pb::Message* prototype = factory->GetPrototype(d);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->GetDescriptor(), d);
    std::unique_ptr<pb::Message> fresh(prototype->New());
    // Both objects run through the same checks, so a constructor that sets up a new message
    // differently from the default instance shows up.
    for (const pb::Message* m : {prototype, static_cast<const pb::Message*>(fresh.get())}) {
      const pb::Reflection* r = m->GetReflection();
      std::vector<const pb::FieldDescriptor*> present;
      r->ListFields(*m, &present);
      EXPECT_TRUE(present.empty());
      // Defaults that are merely read take no space on the wire, so an untouched message
      // serializes to nothing.
      EXPECT_EQ(m->ByteSizeLong(), 0u);
      EXPECT_EQ(r->GetUnknownFields(*m).field_count(), 0);
      for (const FieldRow& want : row.fields) {
        const pb::FieldDescriptor* f = d->FindFieldByName(want.name);
        ASSERT_NE(f, nullptr) << want.name;
        SCOPED_TRACE("field " + want.name);
        // Repeated fields have no presence and no default, and HasField may not be called on them,
        // so the size check replaces everything below.
        if (f->is_repeated()) {
          EXPECT_EQ(r->FieldSize(*m, f), 0);
          continue;
        }
        EXPECT_FALSE(r->HasField(*m, f));
        const bool none = want.def == "-";
        switch (f->cpp_type()) {
          case pb::FieldDescriptor::CPPTYPE_INT32:
            EXPECT_EQ(r->GetInt32(*m, f), none ? 0 : std::atoi(want.def.c_str()));
            break;
          case pb::FieldDescriptor::CPPTYPE_UINT32:
            // strtoul covers the whole unsigned range, where atoi would stop at the largest int.
            EXPECT_EQ(r->GetUInt32(*m, f), none ? 0u : std::strtoul(want.def.c_str(), nullptr, 10));
            break;
          case pb::FieldDescriptor::CPPTYPE_INT64:
            EXPECT_EQ(r->GetInt64(*m, f), none ? 0 : std::atoll(want.def.c_str()));
            break;
          case pb::FieldDescriptor::CPPTYPE_FLOAT:
            // The nearest single-precision value of the declared decimal, bit for bit.
            EXPECT_EQ(FloatBits(r->GetFloat(*m, f)),
                      FloatBits(none ? 0.0f : std::strtof(want.def.c_str(), nullptr)));
            break;
          case pb::FieldDescriptor::CPPTYPE_BOOL:
            // No test for "-" is needed: it differs from "true", so an undeclared default is
            // expected to read false.
            EXPECT_EQ(r->GetBool(*m, f), want.def == "true");
            break;
          // Covers both string and bytes fields, which share this C++ type.
          case pb::FieldDescriptor::CPPTYPE_STRING:
            EXPECT_EQ(r->GetString(*m, f),
                      none ? std::string() : want.def.substr(1, want.def.size() - 2));
            break;
          case pb::FieldDescriptor::CPPTYPE_ENUM: {
            // Without a declared default an enum reads its first declared value.
            const EnumRow& e = table.enums.at(want.type);
            int expected = e.values.front().second;
            // "-" matches no value name, so expected keeps the first value, which need not be 0.
            for (const auto& v : e.values)
              if (v.first == want.def) expected = v.second;
            EXPECT_EQ(r->GetEnumValue(*m, f), expected);
            break;
          }
          case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            // Compares addresses: reading an unset sub-message must return the shared default
            // object itself, not an equal copy.
            EXPECT_EQ(&r->GetMessage(*m, f), factory->GetPrototype(f->message_type()));
            break;
          default:
            // Reached by uint64 and double, which the table's scalar types do not include; adding
            // such a field requires a case above.
            ADD_FAILURE() << "type outside the schema";
        }
      }
    }
  }
}

// Checks through the generated accessors, by address, what the previous test checks through
// reflection.
TEST(Schema, DefaultInstancesLinkToEachOther) {
  EXPECT_EQ(&caffe::BlobProto::default_instance().shape(), &caffe::BlobShape::default_instance());
  EXPECT_EQ(&caffe::LayerParameter::default_instance().convolution_param(),
            &caffe::ConvolutionParameter::default_instance());
  const caffe::SolverParameter& solver = caffe::SolverParameter::default_instance();
  EXPECT_EQ(&solver.net_param(), &caffe::NetParameter::default_instance());
  // Two different fields of the same message type lead to one and the same default object.
  EXPECT_EQ(&solver.train_net_param(), &solver.net_param());
  EXPECT_EQ(&caffe::NetParameter::default_instance().state(), &caffe::NetState::default_instance());
  // Sub-messages reached through default instances are themselves defaults, however deep.
  EXPECT_EQ(&solver.net_param().state(), &caffe::NetState::default_instance());

  const pb::Message* prototype =
      pb::MessageFactory::generated_factory()->GetPrototype(caffe::NetParameter::descriptor());
  // The factory's prototype and default_instance() are one object, so messages obtained either way
  // agree.
  EXPECT_EQ(prototype, &caffe::NetParameter::default_instance());
}

// Separates equal text from equal identity: an unset string field returns a reference to a default
// kept per field, so its address is the same across messages of a type. The messages here are
// never written to, since setting a field would give it its own string.
TEST(Schema, DefaultStringsAreSharedPerField) {
  caffe::WindowDataParameter a, b;
  caffe::V0LayerParameter v0;
  EXPECT_EQ(a.crop_mode(), "warp");
  EXPECT_EQ(v0.det_crop_mode(), "warp");
  EXPECT_EQ(&a.crop_mode(), &b.crop_mode());
  EXPECT_EQ(&a.crop_mode(), &caffe::WindowDataParameter::default_instance().crop_mode());
  EXPECT_NE(&a.crop_mode(), &v0.det_crop_mode());  // two separate "warp" objects
  // Two different message types, each with a default string object of its own for its type field.
  EXPECT_NE(&caffe::FillerParameter::default_instance().type(),
            &caffe::QuantizeParameter::default_instance().type());
  EXPECT_EQ(caffe::LayerParameter::default_instance().top_data_type(), "None");
  // Unset strings without a default share one empty string.
  caffe::LayerParameter l1, l2;
  EXPECT_EQ(&l1.name(), &l2.type());
}

// IsValid accepts exactly the declared numbers, which need not start at 0 or include it.
TEST(Schema, EnumValidityFollowsTheDeclaredNumbers) {
  struct Case {
    bool (*is_valid)(int);
    int value;
    bool valid;
  };
  // The cases sit on the edges of the declared numbers: for the forward algorithm, -1 and 11 are
  // accepted while their outer neighbours -2 and 12 are refused. Adding a value at the end of an
  // enum turns its refused case into an accepted one, so the row must change as well.
  const Case cases[] = {
      {caffe::ConvolutionParameter_YEWConvolutionForwardAlgo_t_IsValid, -1, true},
      {caffe::ConvolutionParameter_YEWConvolutionForwardAlgo_t_IsValid, 11, true},
      {caffe::ConvolutionParameter_YEWConvolutionForwardAlgo_t_IsValid, -2, false},
      {caffe::ConvolutionParameter_YEWConvolutionForwardAlgo_t_IsValid, 12, false},
      {caffe::PadParameter_PadMode_IsValid, 1, true},
      {caffe::PadParameter_PadMode_IsValid, 0, false},
      {caffe::PadParameter_PadMode_IsValid, 2, false},
      {caffe::ReduceParameter_ReduceOp_IsValid, 0, true},
      {caffe::ReduceParameter_ReduceOp_IsValid, 1, false},
      {caffe::CropParameter_Type_IsValid, 0, false},
      {caffe::CropParameter_Type_IsValid, 2, true},
      {caffe::MatMulParameter_MatMulMode_IsValid, 4, true},
      {caffe::MatMulParameter_MatMulMode_IsValid, 0, false},
      {caffe::V1LayerParameter_LayerType_IsValid, 39, true},
      {caffe::V1LayerParameter_LayerType_IsValid, 40, false},
      {caffe::Phase_IsValid, 1, true},
      {caffe::Phase_IsValid, 2, false},
  };
  // A failure prints the number but not the enum, and several rows share a number, so the expected
  // result helps to find the row.
  for (const Case& c : cases) EXPECT_EQ(c.is_valid(c.value), c.valid) << c.value;
}

}  // namespace
