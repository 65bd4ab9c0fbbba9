// The wire form: golden encodings of both writers, sizes, and what parsing keeps, rejects and
// hands on to the unknown fields.
#include "caffe_full.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "wire_util.h"

namespace {

namespace pb = google::protobuf;
using caffe_test::Bytes;
using caffe_test::Hex;
using caffe_test::ParseCoded;
using caffe_test::ParsePartialCoded;

// Negative int32 and enum values are sign-extended to 64 bits before encoding; at seven bits per
// byte that takes ten bytes, the last holding a single bit.
const char kMinusOne[] = "FF FF FF FF FF FF FF FF FF 01";  // -1 as a ten-byte varint

std::string WithMinusOne(const std::string& before, const std::string& after = "") {
  return before + " " + kMinusOne + (after.empty() ? "" : " " + after);
}

struct Golden {
  const char* name;
  std::function<std::unique_ptr<pb::Message>()> make;
  std::string hex;
};

// T has to be named at the call, since it cannot be deduced from a lambda through std::function.
// The returned factory keeps its own copy of fill, so it can run after the table is built.
template <typename T>
std::function<std::unique_ptr<pb::Message>()> Make(std::function<void(T*)> fill) {
  return [fill] {
    auto m = std::make_unique<T>();
    fill(m.get());
    return std::unique_ptr<pb::Message>(std::move(m));
  };
}

const std::vector<Golden>& GoldenEncodings() {
  using namespace caffe;
  // Built on the first call and kept for the program's lifetime, so the returned reference stays
  // valid. Tags in the hex are field number * 8 + wire type: 0A is field 1 as length-delimited, 35
  // is field 6 as 32-bit.
  static const std::vector<Golden> cases = {
      {"shape_nchw", Make<BlobShape>([](BlobShape* s) {
         // 224 needs two varint bytes: its low seven bits, 96, with the continuation bit give E0,
         // then 01. The packed length is 1 + 1 + 2 + 2 = 6.
         for (int d : {1, 3, 224, 224}) s->add_dim(d);
       }),
       "0A 06 01 03 E0 01 E0 01"},
      {"shape_empty", Make<BlobShape>([](BlobShape*) {}), ""},
      {"shape_negative_dim", Make<BlobShape>([](BlobShape* s) { s->add_dim(-1); }),
       WithMinusOne("0A 0A")},
      {"blob_data", Make<BlobProto>([](BlobProto* b) {
         b->add_data(1.0f);
         b->add_data(2.0f);
       }),
       "2A 08 00 00 80 3F 00 00 00 40"},
      {"blob_num_data_shape", Make<BlobProto>([](BlobProto* b) {
         b->mutable_shape()->add_dim(2);
         b->add_data(1.0f);
         b->add_data(2.0f);
         b->set_num(1);
       }),
       "08 01 2A 08 00 00 80 3F 00 00 00 40 3A 03 0A 01 02"},
      {"blob_empty_shape", Make<BlobProto>([](BlobProto* b) { b->mutable_shape(); }), "3A 00"},
      {"blob_size_16", Make<BlobProto>([](BlobProto* b) {
         // Two bytes for num, a tag and a length byte, and three 4-byte floats: 2 + 2 + 12 = 16,
         // with 0C as the packed length.
         b->set_num(1);
         for (float f : {1.0f, 2.0f, 3.0f}) b->add_data(f);
       }),
       "08 01 2A 0C 00 00 80 3F 00 00 00 40 00 00 40 40"},
      {"blob_size_11", Make<BlobProto>([](BlobProto* b) { b->set_num(-1); }),
       WithMinusOne("08")},
      {"datum_float_data", Make<Datum>([](Datum* d) { d->add_float_data(1.0f); }),
       "35 00 00 80 3F"},
      {"conv_present_defaults", Make<ConvolutionParameter>([](ConvolutionParameter* c) {
         c->set_num_output(64);
         c->set_kernel_size(3);
         c->set_pad_h(1);
         // An explicitly set field is written whatever its value, so engine appears as 78 00
         // rather than being dropped as a zero.
         c->set_engine(ConvolutionParameter::DEFAULT);
         c->set_forwardalgo(ConvolutionParameter::YEW_CONVOLUTION_FORWARD_ALGO_NONE);
       }),
       WithMinusOne("08 40 20 03 48 01 78 00 A0 01")},
      {"conv_size_20", Make<ConvolutionParameter>([](ConvolutionParameter* c) {
         // 2 bytes for kernel_size, 12 for ForwardAlgo (two-byte tag A0 01 plus ten), 3 for the
         // empty sub-message and 3 for the bool make 20. is_relu is set earlier but written later,
         // as its number is 77 against 75.
         c->set_kernel_size(3);
         c->set_forwardalgo(ConvolutionParameter::YEW_CONVOLUTION_FORWARD_ALGO_NONE);
         c->set_is_relu(true);
         c->add_perchannel_quantize_param();
       }),
       WithMinusOne("20 03 A0 01", "DA 04 00 E8 04 01")},
      {"conv_group_default", Make<ConvolutionParameter>([](ConvolutionParameter* c) {
         c->set_group(1);
       }),
       "28 01"},
      {"conv_largest_uint32", Make<ConvolutionParameter>([](ConvolutionParameter* c) {
         // Unsigned values are not sign-extended, so the largest uint32 stops at five bytes: four
         // groups of seven bits and 0F for the last four.
         c->set_num_output(0xFFFFFFFFu);
       }),
       "08 FF FF FF FF 0F"},
      {"filler_sparse_negative", Make<FillerParameter>([](FillerParameter* f) {
         f->set_sparse(-1);
       }),
       WithMinusOne("38")},
      {"detection_keep_top_k", Make<DetectionOutputParameter>([](DetectionOutputParameter* d) {
         d->set_keep_top_k(-1);
       }),
       WithMinusOne("38")},
      {"rule_strings_after_scalars", Make<NetStateRule>([](NetStateRule* r) {
         r->set_phase(TEST);
         r->add_stage("a");
         r->add_stage("bc");
         r->add_not_stage("x");
       }),
       "08 01 22 01 61 22 02 62 63 2A 01 78"},
      {"rule_negative_level", Make<NetStateRule>([](NetStateRule* r) { r->set_min_level(-1); }),
       WithMinusOne("10")},
      {"pooling_number_order", Make<PoolingParameter>([](PoolingParameter* p) {
         p->set_pad(1);
         p->set_kernel_size(3);
       }),
       "10 03 20 01"},
      {"slice_reverse_declaration", Make<SliceParameter>([](SliceParameter* s) {
         // The setters run against field number order, which the bytes follow. slice_point is
         // unpacked, so its tag 10 is repeated per value, and axis 0 is still written as 18 00
         // because it was set.
         s->set_axis(0);
         s->add_slice_point(2);
         s->add_slice_point(4);
         s->set_slice_dim(1);
       }),
       "08 01 10 02 10 04 18 00"},
      {"concat_dim_first", Make<ConcatParameter>([](ConcatParameter* c) {
         c->set_axis(3);
         c->set_concat_dim(2);
       }),
       "08 02 10 03"},
      {"pixel_shuffle_required", Make<PixelShuffleParameter>([](PixelShuffleParameter* p) {
         p->set_upscale_factor(1);
       }),
       "08 01"},
      {"rpn_ratios_unpacked", Make<RpnProposalLayerParameter>([](RpnProposalLayerParameter* r) {
         r->add_anchor_ratios(1.0f);
       }),
       "35 00 00 80 3F"},
      {"net_input_dim", Make<NetParameter>([](NetParameter* n) {
         n->add_input_dim(1);
         n->add_input_dim(3);
       }),
       "20 01 20 03"},
      {"net_layers_before_layer", Make<NetParameter>([](NetParameter* n) {
         // layers is field 2 and layer is field 100, so layers is written first although it was
         // added second. Tag A2 06 is 100 * 8 + 2 = 802: low seven bits 34 plus the continuation
         // bit, then 6.
         n->add_layer()->set_name("a");
         n->add_layers()->set_name("b");
         n->set_name("n");
       }),
       "0A 01 6E 12 03 22 01 62 A2 06 03 0A 01 61"},
      {"layer_exclude_then_phase", Make<LayerParameter>([](LayerParameter* l) {
         l->set_phase(TEST);
         l->add_exclude();
       }),
       "4A 00 50 01"},
      {"layer_two_byte_tags", Make<LayerParameter>([](LayerParameter* l) {
         // Two tag bytes carry 14 bits, which reaches field 2047. Fields 1001, 1210 and 1799 fit;
         // quantize_param is 6000, its tag value is 48002, and it takes three bytes.
         l->add_quantize_param();
         l->mutable_moving_avg_param();
         l->mutable_pooling_specific_param();
         l->mutable_btcostvolume_param();
       }),
       "CA 3E 00 D2 4B 00 BA 70 00 82 F7 02 00"},
      {"layer_three_byte_tags", Make<LayerParameter>([](LayerParameter* l) {
         // Field 2019 (9A 7E) is the last with a two-byte tag here and 5001 (CA B8 02) the first
         // with three, so the output crosses that boundary.
         l->add_quantize_param();
         l->mutable_slicing_param();
         l->mutable_main_transform_param();
         l->mutable_scale_param();
         l->mutable_interpolate3d_param();
         l->mutable_clip_param();
       }),
       "9A 7D 00 9A 7E 00 CA B8 02 00 92 BA 02 00 E2 C3 02 00 82 F7 02 00"},
      {"solver_random_seed", Make<SolverParameter>([](SolverParameter* s) {
         s->set_random_seed(-1);
       }),
       WithMinusOne("A0 01")},
      {"solver_state_history", Make<SolverState>([](SolverState* s) {
         s->add_history()->set_num(1);
         s->add_history()->set_num(2);
         s->set_learned_net("x");
         s->set_iter(1);
       }),
       "08 01 12 01 78 1A 02 08 01 1A 02 08 02"},
      {"v0_k_after_mirror", Make<V0LayerParameter>([](V0LayerParameter* v) {
         v->mutable_hdf5_output_param();
         v->set_k(2.0f);
         v->set_mirror(true);
       }),
       "A8 01 01 B5 01 00 00 00 40 CA 3E 00"},
      {"clip_empty", Make<ClipParameter>([](ClipParameter*) {}), ""},
  };
  return cases;
}

// Both writers give the golden bytes, the size pass agrees, and the bytes parse back into an
// equal message that writes them again.
TEST(Wire, GoldenEncodings) {
  for (const Golden& g : GoldenEncodings()) {
    SCOPED_TRACE(g.name);
    std::unique_ptr<pb::Message> m = g.make();
    const std::string want = Bytes(g.hex);
    EXPECT_EQ(m->ByteSizeLong(), want.size());
    std::string flat;
    // Some cases leave required fields unset, such as the empty pooling_specific_param, so the
    // partial calls are used here and in the parse below.
    ASSERT_TRUE(m->SerializePartialToString(&flat));
    EXPECT_EQ(Hex(flat), Hex(want));
    EXPECT_EQ(Hex(caffe_test::SerializeInSmallBlocks(*m)), Hex(want));

    std::unique_ptr<pb::Message> back(m->New());
    ASSERT_TRUE(ParsePartialCoded(back.get(), want));
    // Equals treats a field set to its default as different from an unset one, so presence has to
    // survive the round trip too.
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*m, *back));
    EXPECT_EQ(Hex(back->SerializePartialAsString()), Hex(want));
  }
}

TEST(Wire, WorkedSizes) {
  caffe::ConvolutionParameter conv;
  conv.set_kernel_size(3);
  conv.set_forwardalgo(caffe::ConvolutionParameter::YEW_CONVOLUTION_FORWARD_ALGO_NONE);
  conv.set_is_relu(true);
  conv.add_perchannel_quantize_param();
  EXPECT_EQ(conv.ByteSizeLong(), 20u);
  // GetCachedSize returns what the preceding ByteSizeLong stored and does not recompute, so the
  // order of these two checks matters.
  EXPECT_EQ(conv.GetCachedSize(), 20);

  caffe::BlobProto blob;
  blob.set_num(1);
  for (float f : {1.0f, 2.0f, 3.0f}) blob.add_data(f);
  EXPECT_EQ(blob.ByteSizeLong(), 16u);
  blob.Clear();
  blob.set_num(-1);
  EXPECT_EQ(blob.ByteSizeLong(), 11u);

  // Sizing a tree refreshes the cached sizes of the sub-messages the writers rely on.
  caffe::LayerParameter layer;
  layer.mutable_convolution_param()->set_num_output(8);
  // Two tag bytes for field 106, one length byte and the two-byte body 08 08 make 5; the body
  // alone is the 2 checked below.
  EXPECT_EQ(layer.ByteSizeLong(), 5u);
  EXPECT_EQ(layer.convolution_param().GetCachedSize(), 2);
}

// Returns the first unknown varint with this number; later duplicates and the unknown fields of
// nested messages are not looked at. Absence is reported as a failure, because the returned 0
// would otherwise pass for a kept value of 0, as in crop_type_zero.
uint64_t UnknownVarint(const pb::Message& m, int number) {
  const pb::UnknownFieldSet& u = m.GetReflection()->GetUnknownFields(m);
  for (int i = 0; i < u.field_count(); ++i)
    if (u.field(i).number() == number && u.field(i).type() == pb::UnknownField::TYPE_VARINT)
      return u.field(i).varint();
  ADD_FAILURE() << "no unknown varint " << number;
  return 0;
}

// Counts top-level entries, so a group is one whatever it contains.
int UnknownCount(const pb::Message& m) {
  return m.GetReflection()->GetUnknownFields(m).field_count();
}

// Enum numbers outside the field's enum leave the field as it was and travel as unknown
// varints under the field's number, written after every known field.
TEST(Wire, EnumNumbersOutsideTheEnumBecomeUnknownFields) {
  struct Case {
    const char* name;
    const pb::Message* prototype;
    std::string input;
    const char* field;   // the enum field that must stay unset
    int number;          // its field number
    // 64 bits wide because a negative enum number is kept as read: -2 is 0xFFFFFFFFFFFFFFFE.
    uint64_t kept;       // the unknown varint
    std::string output;  // the bytes written back
  };
  const Case cases[] = {
      {"rule_phase", &caffe::NetStateRule::default_instance(), "08 02 22 01 61", "phase", 1, 2,
       "22 01 61 08 02"},
      {"crop_type_zero", &caffe::CropParameter::default_instance(), "08 00", "type", 1, 0,
       "08 00"},
      {"crop_type_three", &caffe::CropParameter::default_instance(), "08 03", "type", 1, 3,
       "08 03"},
      {"normalize_mode_zero", &caffe::NormalizeParameter::default_instance(), "10 00", "mode", 2,
       0, "10 00"},
      {"pad_mode_two", &caffe::PadParameter::default_instance(), "10 02", "mode", 2, 2, "10 02"},
      {"unpooling_engine_two", &caffe::UnpoolingParameter::default_instance(), "58 02", "engine",
       11, 2, "58 02"},
      {"forward_algo_twelve", &caffe::ConvolutionParameter::default_instance(), "A0 01 0C",
       "ForwardAlgo", 20, 12, "A0 01 0C"},
      {"forward_algo_minus_two", &caffe::ConvolutionParameter::default_instance(),
       "A0 01 FE FF FF FF FF FF FF FF FF 01", "ForwardAlgo", 20, 0xFFFFFFFFFFFFFFFEull,
       "A0 01 FE FF FF FF FF FF FF FF FF 01"},
      {"v1_type_forty", &caffe::V1LayerParameter::default_instance(), "28 28", "type", 5, 40,
       "28 28"},
      {"layer_phase_two", &caffe::LayerParameter::default_instance(), "50 02", "phase", 10, 2,
       "50 02"},
      {"layer_precision_five", &caffe::LayerParameter::default_instance(), "60 05 0A 01 61",
       "forward_precision", 12, 5, "0A 01 61 60 05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<pb::Message> m(c.prototype->New());
    ASSERT_TRUE(ParseCoded(m.get(), Bytes(c.input)));
    // Lookup by name is case-sensitive and uses the schema's spelling, hence ForwardAlgo in the
    // table although the accessors are lower case.
    const pb::FieldDescriptor* f = m->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(m->GetReflection()->HasField(*m, f));
    // An unset enum field reads as its declared default, which need not be 0: CropParameter's type
    // has no value 0, as crop_type_zero shows.
    EXPECT_EQ(m->GetReflection()->GetEnumValue(*m, f), f->default_value_enum()->number());
    EXPECT_EQ(UnknownVarint(*m, c.number), c.kept);
    EXPECT_EQ(Hex(m->SerializeAsString()), Hex(Bytes(c.output)));
  }
}

TEST(Wire, EnumNumbersInsideTheEnumAreStored) {
  caffe::ConvolutionParameter conv;
  // -1 is a listed value of this enum, so it is stored, whereas the -2 in forward_algo_minus_two
  // is not.
  ASSERT_TRUE(ParseCoded(&conv, Bytes(WithMinusOne("A0 01"))));
  EXPECT_TRUE(conv.has_forwardalgo());
  EXPECT_EQ(conv.forwardalgo(), caffe::ConvolutionParameter::YEW_CONVOLUTION_FORWARD_ALGO_NONE);

  caffe::V1LayerParameter v1;
  // 0x27 is 39, one below the 40 rejected in v1_type_forty, so the two cases sit on either side of
  // the enum's upper edge.
  ASSERT_TRUE(ParseCoded(&v1, Bytes("28 27")));
  EXPECT_EQ(v1.type(), caffe::V1LayerParameter::DECONVOLUTION);

  caffe::PoolingParameter pooling;  // its Engine has three values, Unpooling's only two
  ASSERT_TRUE(ParseCoded(&pooling, Bytes("58 02")));
  EXPECT_EQ(pooling.engine(), caffe::PoolingParameter::CUDNN);

  // A later invalid number keeps the earlier valid one.
  caffe::LayerParameter layer;
  ASSERT_TRUE(ParseCoded(&layer, Bytes("50 01 50 02")));
  EXPECT_TRUE(layer.has_phase());
  EXPECT_EQ(layer.phase(), caffe::TEST);
  EXPECT_EQ(UnknownVarint(layer, 10), 2u);
}

// Every repeated scalar reads both forms, in any mix, and writes its declared form.
TEST(Wire, PackedAndUnpackedFormsReadAlike) {
  struct Case {
    const char* name;
    const pb::Message* prototype;
    // packed and unpacked carry the same values under the same field number and differ in wire
    // type: 2A is field 5 as length-delimited, 2D is field 5 as 32-bit. written follows the
    // declaration, whichever form was read.
    std::string packed, unpacked, written;
  };
  const Case cases[] = {
      {"blob_data", &caffe::BlobProto::default_instance(), "2A 08 00 00 80 3F 00 00 00 40",
       "2D 00 00 80 3F 2D 00 00 00 40", "2A 08 00 00 80 3F 00 00 00 40"},
      {"blob_diff", &caffe::BlobProto::default_instance(), "32 04 00 00 80 3F", "35 00 00 80 3F",
       "32 04 00 00 80 3F"},
      {"shape_dim", &caffe::BlobShape::default_instance(), "0A 02 01 02", "08 01 08 02",
       "0A 02 01 02"},
      {"datum_float_data", &caffe::Datum::default_instance(), "32 04 00 00 80 3F",
       "35 00 00 80 3F", "35 00 00 80 3F"},
      {"rpn_anchor_ratios", &caffe::RpnProposalLayerParameter::default_instance(),
       "32 08 00 00 80 3F 00 00 00 40", "35 00 00 80 3F 35 00 00 00 40",
       "35 00 00 80 3F 35 00 00 00 40"},
      {"permute_order", &caffe::PermuteParameter::default_instance(), "0A 02 01 02",
       "08 01 08 02", "08 01 08 02"},
      {"net_input_dim", &caffe::NetParameter::default_instance(), "22 02 01 03", "20 01 20 03",
       "20 01 20 03"},
      {"layer_loss_weight", &caffe::LayerParameter::default_instance(), "2A 04 00 00 80 3F",
       "2D 00 00 80 3F", "2D 00 00 80 3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<pb::Message> packed(c.prototype->New()), unpacked(c.prototype->New());
    ASSERT_TRUE(ParseCoded(packed.get(), Bytes(c.packed)));
    ASSERT_TRUE(ParseCoded(unpacked.get(), Bytes(c.unpacked)));
    // A form that was not understood would land in the unknown fields and could still be written
    // back, so the count is checked as well as the bytes.
    EXPECT_EQ(UnknownCount(*packed), 0);
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*packed, *unpacked));
    EXPECT_EQ(Hex(packed->SerializeAsString()), Hex(Bytes(c.written)));
    EXPECT_EQ(Hex(unpacked->SerializeAsString()), Hex(Bytes(c.written)));
  }

  caffe::BlobShape mixed;
  // 08 01, then the packed run 02 03, then 08 04: values append in input order, giving 1, 2, 3, 4.
  ASSERT_TRUE(ParseCoded(&mixed, Bytes("08 01 0A 02 02 03 08 04")));
  ASSERT_EQ(mixed.dim_size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mixed.dim(i), i + 1);
}

TEST(Wire, RepeatedEnumKeepsInvalidNumbersAsUnknown) {
  caffe::V1LayerParameter unpacked;
  // Tag D0 3E is 1002 * 8 + 0; the values are 0, 1 and 2, and 2 is outside the enum.
  ASSERT_TRUE(ParseCoded(&unpacked, Bytes("D0 3E 00 D0 3E 01 D0 3E 02")));
  ASSERT_EQ(unpacked.blob_share_mode_size(), 2);
  EXPECT_EQ(unpacked.blob_share_mode(1), caffe::V1LayerParameter::PERMISSIVE);
  EXPECT_EQ(UnknownVarint(unpacked, 1002), 2u);
  EXPECT_EQ(Hex(unpacked.SerializeAsString()), "D0 3E 00 D0 3E 01 D0 3E 02");

  // Packed runs are filtered the same way; the library keeps the rejected number too.
  caffe::V1LayerParameter packed;
  // The three payload bytes are 00 05 01: 5 is taken out and the elements around it close up to
  // indexes 0 and 1.
  ASSERT_TRUE(ParseCoded(&packed, Bytes("D2 3E 03 00 05 01")));
  ASSERT_EQ(packed.blob_share_mode_size(), 2);
  EXPECT_EQ(packed.blob_share_mode(0), caffe::V1LayerParameter::STRICT);
  EXPECT_EQ(packed.blob_share_mode(1), caffe::V1LayerParameter::PERMISSIVE);
  EXPECT_EQ(UnknownVarint(packed, 1002), 5u);
  // The field is declared unpacked, so the run is written as single values, and 5 follows as an
  // unknown varint with its own tag; its place between 0 and 1 is lost.
  EXPECT_EQ(Hex(packed.SerializeAsString()), "D0 3E 00 D0 3E 01 D0 3E 05");
}

// What the parse keeps that the schema does not take: unknown numbers, known numbers with a
// wire type they do not accept, and everything a field-less message reads.
TEST(Wire, UnknownFieldsAreKeptAndWrittenLast) {
  caffe::AccuracyParameter accuracy;
  ASSERT_TRUE(ParseCoded(&accuracy, Bytes("38 05 08 03")));
  EXPECT_EQ(accuracy.top_k(), 3u);
  EXPECT_EQ(Hex(accuracy.SerializeAsString()), "08 03 38 05");

  caffe::LayerParameter layer;  // field 10 (phase) sent length-delimited
  // A length-delimited body is accepted for repeated scalars as a packed run, but phase is
  // singular, so the byte 07 is kept as an unknown byte string instead of an enum value.
  ASSERT_TRUE(ParseCoded(&layer, Bytes("52 01 07 0A 01 61")));
  EXPECT_FALSE(layer.has_phase());
  ASSERT_EQ(UnknownCount(layer), 1);
  EXPECT_EQ(layer.unknown_fields().field(0).type(), pb::UnknownField::TYPE_LENGTH_DELIMITED);
  EXPECT_EQ(Hex(layer.SerializeAsString()), "0A 01 61 52 01 07");

  caffe::LayerParameter unlisted;  // 146 is not a field of LayerParameter
  ASSERT_TRUE(ParseCoded(&unlisted, Bytes("92 09 00 0A 01 61")));
  EXPECT_EQ(Hex(unlisted.SerializeAsString()), "0A 01 61 92 09 00");

  // Varint, 64-bit, length-delimited, 32-bit and group fields, all kept in order.
  const std::string every_kind =
      "08 01 11 01 02 03 04 05 06 07 08 12 01 61 1D 00 00 80 3F 23 08 01 24";
  // The casts give the braced list one element type; without them the two different pointer types
  // would not deduce.
  for (const pb::Message* prototype :
       {static_cast<const pb::Message*>(&caffe::ClipParameter::default_instance()),
        static_cast<const pb::Message*>(&caffe::EltwiseAffineTransformParameter::default_instance())}) {
    std::unique_ptr<pb::Message> m(prototype->New());
    ASSERT_TRUE(ParseCoded(m.get(), Bytes(every_kind)));
    EXPECT_EQ(UnknownCount(*m), 5);
    EXPECT_EQ(Hex(m->SerializeAsString()), Hex(Bytes(every_kind)));
  }
}

TEST(Wire, ScalarsAndStringsAsRead) {
  caffe::MVNParameter mvn;  // any non-zero bool varint is true, written back as 1
  ASSERT_TRUE(ParseCoded(&mvn, Bytes("08 02 10 00")));
  EXPECT_TRUE(mvn.normalize_variance());
  EXPECT_FALSE(mvn.across_channels());
  EXPECT_EQ(Hex(mvn.SerializeAsString()), "08 01 10 00");

  caffe::LayerParameter layer;  // strings are byte strings: no UTF-8 check
  ASSERT_TRUE(ParseCoded(&layer, Bytes("0A 02 FF FE 0A 01 61 12 03 C3 28 41")));
  EXPECT_EQ(layer.name(), "a");  // the second occurrence replaces the first
  EXPECT_EQ(layer.type(), Bytes("C3 28 41"));
  EXPECT_EQ(Hex(layer.SerializeAsString()), "0A 01 61 12 03 C3 28 41");

  caffe::ConvolutionParameter conv;  // an int32 varint keeps its low 32 bits
  // Four bytes of seven set bits and 1F with five give 33 set bits; cutting to 32 leaves all ones,
  // which is -1.
  ASSERT_TRUE(ParseCoded(&conv, Bytes("C0 04 FF FF FF FF 1F")));
  EXPECT_EQ(conv.ntile_width(), -1);
}

TEST(Wire, RepeatedOccurrencesMerge) {
  caffe::LayerParameter layer;
  // convolution_param twice: num_output from the first, group and one more bias value later.
  ASSERT_TRUE(ParseCoded(&layer, Bytes("D2 06 02 08 08 1A 01 78 D2 06 04 28 02 08 10")));
  // Both bodies set num_output, 8 and then 16, and the later scalar wins; group comes from the
  // second body alone, so the two were merged into one message.
  EXPECT_EQ(layer.convolution_param().num_output(), 16u);
  EXPECT_EQ(layer.convolution_param().group(), 2u);
  EXPECT_TRUE(layer.convolution_param().has_num_output());
  ASSERT_EQ(layer.bottom_size(), 1);

  // Fields numbered from 5001 use three-byte tags, also right after field 2019.
  caffe::LayerParameter wide;
  ASSERT_TRUE(ParsePartialCoded(&wide, Bytes("9A 7E 00 CA B8 02 02 10 02 92 BA 02 00 82 F7 02 00 "
                                      "82 F7 02 05 15 00 00 00 00")));
  EXPECT_TRUE(wide.has_interpolate3d_param());
  EXPECT_EQ(wide.scale_param().num_axes(), 2);
  EXPECT_TRUE(wide.has_main_transform_param());
  // For a repeated message an occurrence adds an element instead of merging, so 82 F7 02 twice
  // gives two.
  ASSERT_EQ(wide.quantize_param_size(), 2);
  EXPECT_TRUE(wide.quantize_param(1).has_step());
}

// Malformed input fails the parse; what the parse merged before the fault stays.
TEST(Wire, MalformedInputFails) {
  struct Case {
    const char* name;
    const pb::Message* prototype;
    std::string input;
  };
  // 0B opens a group of field 1 and 0C closes it. The 150 pairs are balanced, so depth alone can
  // fail them; the library's default recursion limit is 100.
  const std::string deep_groups = std::string(150, '\x0B') + std::string(150, '\x0C');
  // Some inputs by hand: 0E is field 1 with wire type 6; ten FF and 01 make an eleven-byte varint;
  // in nested_past_enclosing_body the layer body is the four bytes D2 06 05 08, whose inner length
  // 5 has just one byte left; 0B 14 opens group 1 and closes group 2.
  const Case cases[] = {
      {"packed_floats_not_multiple_of_four", &caffe::BlobProto::default_instance(),
       "2A 05 00 00 80 3F 00"},
      {"wire_type_6", &caffe::ClipParameter::default_instance(), "0E"},
      {"wire_type_7", &caffe::AccuracyParameter::default_instance(), "3F 00"},
      {"truncated_string", &caffe::LayerParameter::default_instance(), "0A 05 61 62"},
      {"truncated_varint", &caffe::ConvolutionParameter::default_instance(), "08 FF FF"},
      {"varint_over_ten_bytes", &caffe::ConvolutionParameter::default_instance(),
       "08 FF FF FF FF FF FF FF FF FF FF 01"},
      {"truncated_float", &caffe::FillerParameter::default_instance(), "15 00 00"},
      {"layer_past_input_end", &caffe::NetParameter::default_instance(), "A2 06 05 0A 01 61"},
      // A sub-message length that runs past the end of the body around it.
      {"nested_past_enclosing_body", &caffe::NetParameter::default_instance(),
       "A2 06 04 D2 06 05 08 08 08 08 08"},
      {"zero_tag_inside_layer", &caffe::NetParameter::default_instance(), "A2 06 04 0A 01 61 00"},
      {"zero_tag_ends_layer", &caffe::NetParameter::default_instance(), "A2 06 02 00 00"},
      {"end_group_inside_layer", &caffe::NetParameter::default_instance(), "A2 06 01 0C"},
      {"group_left_open", &caffe::ClipParameter::default_instance(), "0B 08 01"},
      {"group_closed_by_other_number", &caffe::ClipParameter::default_instance(), "0B 14"},
      {"groups_past_recursion_limit", &caffe::ClipParameter::default_instance(), Hex(deep_groups)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<pb::Message> m(c.prototype->New());
    // The partial parse is used so that a failure comes from the bytes and not from an unset
    // required field.
    EXPECT_FALSE(ParsePartialCoded(m.get(), Bytes(c.input)));
  }

  caffe::NetParameter net;
  EXPECT_FALSE(ParsePartialCoded(&net, Bytes("0A 01 61 A2 06 05 0A 01 62")));
  EXPECT_EQ(net.name(), "a");  // not undone
}

// At the top level of a stream a zero tag or an end-of-group tag ends the message.
TEST(Wire, TopLevelEndMarkersStopTheParse) {
  for (const char* stop : {"00", "0C"}) {
    SCOPED_TRACE(stop);
    caffe::NetParameter net;
    // The parse reports success with input left over. The bytes behind the marker would rename the
    // net to b if they were read, so the name shows that reading stopped.
    EXPECT_TRUE(ParseCoded(&net, Bytes(std::string("0A 01 61 ") + stop + " 0A 01 62")));
    EXPECT_EQ(net.name(), "a");
  }
  caffe::NetParameter empty;
  EXPECT_TRUE(ParseCoded(&empty, ""));
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
}

TEST(Wire, MissingRequiredFieldsFailOnlyTheCheckedParse) {
  // One layer whose pooling_specific_param has a pool number outside its enum.
  const std::string bytes = Bytes("A2 06 09 D2 4B 06 08 05 10 01 18 01");
  // In bytes, the nine-byte layer holds field 1210 with the six-byte body 08 05 10 01 18 01. The 5
  // goes to the unknown fields, which leaves the required pool unset.
  caffe::NetParameter net;
  pb::LogSilencer quiet;  // the checked parse logs the missing fields
  EXPECT_FALSE(ParseCoded(&net, bytes));
  EXPECT_TRUE(ParsePartialCoded(&net, bytes));
  EXPECT_FALSE(net.IsInitialized());
  const caffe::PoolingSpecificParameter& p = net.layer(0).pooling_specific_param();
  EXPECT_FALSE(p.has_pool());
  EXPECT_EQ(p.spe_w(), 1u);
  EXPECT_EQ(UnknownVarint(p, 1), 5u);

  // The same bytes with pool 1 pass, so the enum number was what failed the first parse; parsing
  // also clears the earlier result.
  EXPECT_TRUE(ParseCoded(&net, Bytes("A2 06 09 D2 4B 06 08 01 10 01 18 01")));
}

TEST(Wire, ParsingAfterClearReusesRepeatedElements) {
  caffe::LayerParameter layer;
  ASSERT_TRUE(ParseCoded(&layer, Bytes("1A 01 78 1A 01 79 3A 02 08 01")));
  // These pointers survive because clearing keeps the string and message objects for reuse. Code
  // holding such references sees the next parse's content in them.
  const std::string* bottom = &layer.bottom(0);
  const caffe::BlobProto* blob = &layer.blobs(0);
  // The checked parse clears first, then refills the kept elements.
  ASSERT_TRUE(ParseCoded(&layer, Bytes("1A 01 7A 3A 02 10 02")));
  ASSERT_EQ(layer.bottom_size(), 1);
  EXPECT_EQ(&layer.bottom(0), bottom);
  EXPECT_EQ(layer.bottom(0), "z");
  ASSERT_EQ(layer.blobs_size(), 1);
  EXPECT_EQ(&layer.blobs(0), blob);
  // num was 1 in the first parse; a reused element must be cleared, or that value would leak into
  // the second result.
  EXPECT_FALSE(layer.blobs(0).has_num());
  EXPECT_EQ(layer.blobs(0).channels(), 2);
}

}  // namespace
