// Message life cycle: accessors and presence, Clear keeping storage, merge and copy, swap, New,
// and the completeness test over required fields.
#include "caffe_full.pb.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "wire_util.h"

namespace {

namespace pb = google::protobuf;
using caffe_test::Bytes;
using caffe_test::Hex;

// Goes through reflection's ListFields, which lists singular fields whose presence is set and
// lists that are not empty, ordered by field number. Unknown fields are not reported, so tests
// that care about them count them separately.
std::vector<std::string> PresentFields(const pb::Message& m) {
  std::vector<const pb::FieldDescriptor*> fields;
  m.GetReflection()->ListFields(m, &fields);
  std::vector<std::string> names;
  for (const auto* f : fields) names.push_back(f->name());
  return names;
}

TEST(Message, UnsetSubMessagesReadTheDefaultInstance) {
  caffe::ConvolutionParameter conv;
  EXPECT_FALSE(conv.has_weight_filler());
  EXPECT_EQ(conv.weight_filler().type(), "constant");
  EXPECT_EQ(conv.weight_filler().std(), 1.0f);
  EXPECT_EQ(&conv.weight_filler(), &caffe::FillerParameter::default_instance());
  // Neither filler has been set, so both accessors return the one shared FillerParameter default
  // instance rather than an object per field.
  EXPECT_EQ(&conv.bias_filler(), &conv.weight_filler());
  EXPECT_FALSE(conv.has_weight_filler());  // reading creates nothing

  caffe::FillerParameter* own = conv.mutable_weight_filler();
  EXPECT_TRUE(conv.has_weight_filler());
  // The new sub-message is present in its parent while having no present field of its own. Its
  // type still reads "constant" because an unset field answers with its declared default.
  EXPECT_TRUE(PresentFields(*own).empty());
  EXPECT_EQ(own->type(), "constant");
  EXPECT_EQ(conv.mutable_weight_filler(), own);
  EXPECT_EQ(&conv.bias_filler(), &caffe::FillerParameter::default_instance());
  EXPECT_EQ(PresentFields(conv), std::vector<std::string>{"weight_filler"});

  // Clear keeps the sub-message for reuse: absent again, but no longer the default instance.
  own->set_std(3.0f);
  conv.Clear();
  EXPECT_FALSE(conv.has_weight_filler());
  EXPECT_EQ(&conv.weight_filler(), own);
  // The 3.0 written through the old pointer is back to the declared 1.0, so Clear reset the child
  // in place as well as dropping the parent's presence bit. That is also why own is still a valid
  // pointer here.
  EXPECT_EQ(own->std(), 1.0f);
  EXPECT_EQ(conv.mutable_weight_filler(), own);
}

// The first mutable access gives the message its own string, filled with the default text, before
// handing out the pointer. Without that copy, writing "square" through it would change what other
// messages read as their default.
TEST(Message, StringFieldsLeaveTheirDefaultsAlone) {
  caffe::WindowDataParameter a, b;
  EXPECT_FALSE(a.has_crop_mode());
  std::string* own = a.mutable_crop_mode();
  EXPECT_TRUE(a.has_crop_mode());
  EXPECT_EQ(*own, "warp");
  *own = "square";
  EXPECT_EQ(b.crop_mode(), "warp");
  EXPECT_EQ(caffe::V0LayerParameter().det_crop_mode(), "warp");
  EXPECT_EQ(caffe::WindowDataParameter::default_instance().crop_mode(), "warp");

  // Presence is separate from content: an explicitly empty string is present and reads as empty,
  // with no fallback to "warp".
  b.set_crop_mode("");
  EXPECT_TRUE(b.has_crop_mode());
  EXPECT_EQ(b.crop_mode(), "");

  caffe::NetParameter net;  // mutable access alone marks the field present
  net.mutable_name();
  EXPECT_TRUE(net.has_name());
  EXPECT_EQ(net.name(), "");
  // 0A is the tag (1 << 3) | 2, field 1 with a length-delimited value, and 00 is the length. A
  // present empty string therefore still costs two bytes on the wire.
  EXPECT_EQ(Hex(net.SerializeAsString()), "0A 00");
}

TEST(Message, ClearRestoresDefaultsInPlace) {
  caffe::FillerParameter filler;
  filler.set_type("xavier");
  filler.set_std(0.5f);
  const std::string* owned = &filler.type();
  filler.Clear();
  EXPECT_FALSE(filler.has_type());
  EXPECT_EQ(filler.type(), "constant");
  EXPECT_EQ(&filler.type(), owned);  // the own string is kept, refilled with the default text
  EXPECT_EQ(filler.std(), 1.0f);
  // The type reads "constant" and std reads 1.0, yet nothing is written: size follows presence,
  // not the values that the accessors return.
  EXPECT_EQ(filler.ByteSizeLong(), 0u);
  EXPECT_EQ(caffe::FillerParameter::default_instance().type(), "constant");

  caffe::LayerParameter layer;
  layer.set_top_data_type("INT8");
  layer.set_forward_precision(caffe::LayerParameter::INT8);
  layer.set_phase(caffe::TEST);
  // This address is compared after Clear to show that the list hands back the same string object.
  // Pointers into a cleared list thus refer to elements that a later add will reuse.
  std::string* first = layer.add_bottom();
  *first = "data";
  layer.add_bottom()->assign("label");
  caffe::BlobProto* blob = layer.add_blobs();
  blob->add_data(1.0f);
  layer.mutable_unknown_fields()->AddVarint(146, 1);
  layer.Clear();
  EXPECT_EQ(layer.top_data_type(), "None");
  EXPECT_EQ(layer.forward_precision(), caffe::LayerParameter::DEFAULT);
  EXPECT_EQ(layer.phase(), caffe::TRAIN);
  EXPECT_TRUE(PresentFields(layer).empty());
  // Checked apart from PresentFields, which would be empty even if Clear had left the unknown
  // varint behind.
  EXPECT_EQ(layer.unknown_fields().field_count(), 0);
  // Cleared list elements are handed out again, already empty.
  EXPECT_EQ(layer.add_bottom(), first);
  EXPECT_EQ(*first, "");
  EXPECT_EQ(layer.bottom_size(), 1);
  caffe::BlobProto* again = layer.add_blobs();
  EXPECT_EQ(again, blob);
  // The reused BlobProto held one float before the Clear. A count of 0 shows that clearing the
  // layer also cleared the elements inside its lists.
  EXPECT_EQ(again->data_size(), 0);
}

// A field that is itself named has_offset gets has_offset() as its value accessor, so its presence
// test becomes has_has_offset(). Reading the first as a presence test gives the wrong answer:
// after setting false, the value is false while the field is present.
TEST(Message, AccessorsFollowTheLowerCasedFieldName) {
  caffe::AdaptiveBilateralSliceApplyParameter slice;
  EXPECT_TRUE(slice.has_offset());  // the value, declared true
  EXPECT_FALSE(slice.has_has_offset());
  slice.set_has_offset(false);
  EXPECT_FALSE(slice.has_offset());
  EXPECT_TRUE(slice.has_has_offset());

  caffe::ConvolutionParameter conv;
  EXPECT_EQ(conv.forwardalgo(), caffe::ConvolutionParameter::YEW_CONVOLUTION_FORWARD_ALGO_NONE);
  EXPECT_FALSE(conv.has_forwardalgo());
  // The argument of field() is the position in declaration order, not the field number. The
  // descriptor keeps the spelling of the .proto file, while the C++ accessor is lower-cased.
  EXPECT_EQ(caffe::ConvolutionParameter::descriptor()->field(18)->name(), "ForwardAlgo");

  caffe::RpnProposalLayerParameter rpn;
  EXPECT_FALSE(rpn.withoutsoftmax());
  rpn.set_withoutsoftmax(true);
  // 0x40 is 8 << 3 with wire type 0, so field 8 as a varint, followed by 01 for true.
  EXPECT_EQ(Hex(rpn.SerializeAsString()), "40 01");

  // Enum setters store any number; only code built with assertions on stops at one outside
  // the enum (the generated inline setter asserts it).
  caffe::PoolingParameter pooling;
  // With assertions on, the statement runs in a child process, so this pooling object is never
  // changed. With NDEBUG it runs in place, which is why the checks on the stored 7 are compiled
  // for that case alone.
  EXPECT_DEBUG_DEATH(pooling.set_pool(static_cast<caffe::PoolingParameter_PoolMethod>(7)),
                     "IsValid");
#ifdef NDEBUG
  EXPECT_EQ(pooling.pool(), 7);
  EXPECT_TRUE(pooling.has_pool());
#endif

  caffe::LayerParameter layer;
  layer.mutable_sigmoid_param();
  EXPECT_EQ(PresentFields(layer), std::vector<std::string>{"sigmoid_param"});
  layer.mutable_relu3d_param()->set_negative_slope(0.5f);
  layer.mutable_elu3d_param();
  // Both blocks offer a negative_slope, so the test makes sure they are separate objects: 0.5 set
  // on one must not show up in the other, which still reads 0.
  EXPECT_NE(&layer.relu3d_param(), &layer.elu3d_param());
  EXPECT_EQ(layer.elu3d_param().negative_slope(), 0.0f);

  layer.mutable_unknown_fields()->AddVarint(146, 9);
  EXPECT_EQ(layer.unknown_fields().field_count(), 1);
  EXPECT_EQ(&layer.unknown_fields(), layer.mutable_unknown_fields());
}

// Puts one entry in each kind of storage: a singular string, lists of strings, floats and
// messages, a sub-message and an unknown field. The tests below rely on these exact counts and on
// num_output being 16, so a change here must be carried into their expectations.
caffe::LayerParameter SampleLayer() {
  caffe::LayerParameter layer;
  layer.set_name("conv1");
  layer.add_bottom("data");
  layer.add_top("conv1");
  layer.add_loss_weight(1.0f);
  layer.add_blobs()->add_data(2.0f);
  layer.mutable_convolution_param()->set_num_output(16);
  layer.mutable_unknown_fields()->AddVarint(146, 3);
  return layer;
}

TEST(Message, MergeAppendsListsAndOverwritesPresentFields) {
  caffe::LayerParameter a = SampleLayer();
  // The source has to be a separate object, since protobuf does not allow merging a message into
  // itself. Lists then grow from 1 to 1 + 1 = 2 entries, unknown fields included, while singular
  // values such as num_output are replaced and stay at 16.
  const caffe::LayerParameter copy = a;
  a.MergeFrom(copy);
  EXPECT_EQ(a.bottom_size(), 2);
  EXPECT_EQ(a.loss_weight_size(), 2);
  EXPECT_EQ(a.blobs_size(), 2);
  EXPECT_EQ(a.name(), "conv1");
  EXPECT_EQ(a.convolution_param().num_output(), 16u);
  EXPECT_EQ(a.unknown_fields().field_count(), 2);

  // A present source field with the default text still gives the target presence.
  caffe::FillerParameter target, source;
  source.set_type("constant");
  target.set_mean(2.0f);
  target.MergeFrom(source);
  EXPECT_TRUE(target.has_type());
  // The merged text equals the default, so comparing addresses is what shows that the target now
  // holds its own string.
  EXPECT_NE(&target.type(), &caffe::FillerParameter::default_instance().type());
  EXPECT_EQ(target.mean(), 2.0f);  // absent in the source, kept

  caffe::LayerParameter bare;
  caffe::LayerParameter with_conv;
  with_conv.mutable_convolution_param()->set_kernel_size(3);
  bare.MergeFrom(with_conv);
  ASSERT_TRUE(bare.has_convolution_param());
  // The merge builds a block owned by the target instead of sharing the source's pointer. Just the
  // present kernel_size is carried over, so group stays absent and reads its default of 1.
  EXPECT_NE(&bare.convolution_param(), &with_conv.convolution_param());
  EXPECT_EQ(bare.convolution_param().kernel_size(), 3u);
  EXPECT_FALSE(bare.convolution_param().has_group());
  EXPECT_EQ(bare.convolution_param().group(), 1u);

  // The generic form takes the same path.
  caffe::LayerParameter generic;
  // The casts select the overload that takes a Message reference. The target starts empty, so
  // appending to its lists gives exactly the source's contents.
  static_cast<pb::Message&>(generic).MergeFrom(static_cast<const pb::Message&>(copy));
  EXPECT_TRUE(pb::util::MessageDifferencer::Equals(generic, copy));
}

TEST(Message, CopiesAreIndependent) {
  caffe::LayerParameter source = SampleLayer();
  caffe::LayerParameter copy(source);
  EXPECT_TRUE(pb::util::MessageDifferencer::Equals(copy, source));
  EXPECT_NE(&copy.name(), &source.name());
  EXPECT_NE(&copy.convolution_param(), &source.convolution_param());
  copy.mutable_convolution_param()->set_num_output(1);
  copy.set_name("other");
  EXPECT_EQ(source.convolution_param().num_output(), 16u);
  EXPECT_EQ(source.name(), "conv1");

  caffe::LayerParameter target;
  // CopyFrom clears the target before merging, so this type, which the source lacks, must
  // disappear. A plain MergeFrom would have kept it.
  target.set_type("ReLU");
  target.ByteSizeLong();
  // ByteSizeLong stores its result in the message, and GetCachedSize just returns that stored
  // number. After the copy it still describes the old contents, so it must not be used until the
  // message has been sized again.
  const int stale = target.GetCachedSize();
  target.CopyFrom(source);
  EXPECT_FALSE(target.has_type());
  EXPECT_TRUE(pb::util::MessageDifferencer::Equals(target, source));
  EXPECT_EQ(target.GetCachedSize(), stale);  // only sizing refreshes it
  target.ByteSizeLong();
  EXPECT_EQ(target.GetCachedSize(), static_cast<int>(source.ByteSizeLong()));

  const std::string before = target.SerializeAsString();
  // Copying onto itself has to return early, because the clearing step would otherwise wipe the
  // source before it is read.
  target.CopyFrom(target);
  EXPECT_EQ(target.SerializeAsString(), before);
}

TEST(Message, SwapMovesContentsWithoutCopying) {
  caffe::BlobProto with, without;
  caffe::BlobShape* shape = with.mutable_shape();
  shape->add_dim(4);
  with.add_data(1.0f);
  with.mutable_unknown_fields()->AddVarint(9, 1);
  without.set_num(2);
  with.Swap(&without);
  EXPECT_FALSE(with.has_shape());
  EXPECT_EQ(with.num(), 2);
  EXPECT_EQ(with.data_size(), 0);
  // The same BlobShape object now belongs to the other message, so pointers taken before a swap
  // follow the contents, not the message they came from. This holds here because neither message
  // lives on an arena.
  EXPECT_EQ(&without.shape(), shape);
  EXPECT_FALSE(without.has_num());
  EXPECT_EQ(without.data_size(), 1);
  EXPECT_EQ(without.unknown_fields().field_count(), 1);
  // 2A 04 is field 5 with four bytes of packed floats, 1.0 in little-endian order. 3A 03 is field
  // 7, the shape, holding 0A 01 04 for its packed dim of 4. 48 01 is unknown field 9 with value 1,
  // written after the known fields.
  EXPECT_EQ(Hex(without.SerializeAsString()), "2A 04 00 00 80 3F 3A 03 0A 01 04 48 01");

  without.Swap(&without);
  EXPECT_EQ(without.data_size(), 1);

  caffe::ClipParameter c1, c2;
  c1.mutable_unknown_fields()->AddVarint(1, 1);
  c1.Swap(&c2);
  EXPECT_EQ(c1.unknown_fields().field_count(), 0);
  EXPECT_EQ(c2.unknown_fields().field_count(), 1);
}

TEST(Message, NewGivesAnEmptyMessageOfTheSameType) {
  const caffe::LayerParameter full = SampleLayer();
  for (const pb::Message* m : {static_cast<const pb::Message*>(&full),
                               static_cast<const pb::Message*>(&caffe::LayerParameter::default_instance())}) {
    // New allocates on the heap without an arena, so the caller owns the result and must free it.
    // It takes just the type from the object it is called on, so a filled layer and the default
    // instance both give an empty message.
    std::unique_ptr<pb::Message> fresh(m->New());
    EXPECT_EQ(fresh->GetDescriptor(), caffe::LayerParameter::descriptor());
    EXPECT_EQ(fresh->ByteSizeLong(), 0u);
    EXPECT_TRUE(PresentFields(*fresh).empty());
  }
  EXPECT_EQ(full.name(), "conv1");
}

// The fourteen messages with required fields: complete only with every required bit set,
// whatever the declared defaults; every other message is always complete.
TEST(Message, RequiredFieldsDecideCompleteness) {
  // Must match the .proto file in both directions: a message that gains or loses its last required
  // field has to be added or removed here, and the count of 14 below changes with it.
  const std::set<std::string> with_required = {
      "PoolingSpecificParameter", "PSROIAlignPoolingParameter",   "PSROIPoolingParameter",
      "ROIParameter",             "ChannelShuffleParameter",      "MovingAvgParameter",
      "BilateralSlicingParameter", "BilateralSliceApplyParameter", "TileParameter",
      "PixelShuffleParameter",    "ROITransformParameter",        "MainTransformParameter",
      "GridSample3DParameter",    "GRUParameter"};
  const pb::FileDescriptor* file = caffe::NetParameter::descriptor()->file();
  int seen = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const pb::Descriptor* d = file->message_type(i);
    SCOPED_TRACE(d->name());
    // The generated factory returns the prototype of the compiled class, so New and IsInitialized
    // below exercise the generated code. The prototype is not owned here and must not be deleted.
    const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(d);
    std::vector<const pb::FieldDescriptor*> required;
    for (int j = 0; j < d->field_count(); ++j)
      if (d->field(j)->is_required()) required.push_back(d->field(j));
    EXPECT_EQ(!required.empty(), with_required.count(d->name()) == 1);
    if (required.empty()) continue;
    ++seen;
    EXPECT_FALSE(prototype->IsInitialized());
    // Leaving out any one required field (set to its default value) leaves it incomplete.
    for (size_t skip = 0; skip <= required.size(); ++skip) {
      // With two required fields, skip takes the values 0, 1 and 2. The first two leave out one
      // field each; the last matches no index, so both are set and the message must be complete.
      std::unique_ptr<pb::Message> m(prototype->New());
      const pb::Reflection* r = m->GetReflection();
      for (size_t k = 0; k < required.size(); ++k) {
        if (k == skip) continue;
        const pb::FieldDescriptor* f = required[k];
        switch (f->cpp_type()) {
          case pb::FieldDescriptor::CPPTYPE_INT32: r->SetInt32(m.get(), f, f->default_value_int32()); break;
          case pb::FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(m.get(), f, f->default_value_uint32()); break;
          case pb::FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(m.get(), f, f->default_value_float()); break;
          case pb::FieldDescriptor::CPPTYPE_ENUM: r->SetEnumValue(m.get(), f, f->default_value_enum()->number()); break;
          // A required field of a type without a case above fails the test by name instead of
          // silently staying unset.
          default: ADD_FAILURE() << f->name();
        }
      }
      EXPECT_EQ(m->IsInitialized(), skip == required.size()) << "without " << skip;
    }
  }
  EXPECT_EQ(seen, 14);

  caffe::GridSample3DParameter grid;
  grid.set_padding_mode(caffe::GridSample3DParameter::BORDER);
  grid.set_align_corners(true);
  EXPECT_FALSE(grid.IsInitialized());
  // Zero is enough to complete the message, because the check looks at presence and not at the
  // value.
  grid.set_output_channel(0);
  EXPECT_TRUE(grid.IsInitialized());
}

TEST(Message, LayersAndNetworksCheckTheirParameterBlocks) {
  const pb::Descriptor* d = caffe::LayerParameter::descriptor();
  int checked = 0;
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (f->is_repeated() || f->type() != pb::FieldDescriptor::TYPE_MESSAGE) continue;
    SCOPED_TRACE(f->name());
    caffe::LayerParameter layer;
    // Asking for the mutable block is what makes it present. An absent block is not checked, so a
    // layer without any blocks is complete even though some block types have required fields.
    layer.GetReflection()->MutableMessage(&layer, f);  // an empty block
    bool has_required = false;
    for (int j = 0; j < f->message_type()->field_count(); ++j)
      has_required |= f->message_type()->field(j)->is_required();
    EXPECT_EQ(layer.IsInitialized(), !has_required);
    checked += has_required;
  }
  // Counts the layer's fields, not message types: has_required adds 1 for each block field whose
  // type has a required field directly in it.
  EXPECT_EQ(checked, 14);

  caffe::NetParameter net;
  net.add_layer()->set_name("data");
  caffe::ROIParameter* roi = net.add_layer()->mutable_roi_param();
  roi->set_crop_h(7);
  EXPECT_FALSE(net.IsInitialized());
  roi->set_crop_w(7);
  EXPECT_TRUE(net.IsInitialized());
  // Clearing the block removes its presence, so its required crop sizes no longer matter to the
  // network.
  net.mutable_layer(1)->clear_roi_param();
  EXPECT_TRUE(net.IsInitialized());

  caffe::SolverParameter solver;
  EXPECT_TRUE(solver.IsInitialized());
  // The check descends through lists and sub-messages, from solver to test net to layer to block.
  // An axis without tiles at the bottom makes the whole solver incomplete.
  solver.add_test_net_param()->add_layer()->mutable_tile_param()->set_axis(1);
  EXPECT_FALSE(solver.IsInitialized());
  solver.mutable_test_net_param(0)->mutable_layer(0)->mutable_tile_param()->set_tiles(2);
  EXPECT_TRUE(solver.IsInitialized());
  // The test net is complete by now, so the empty GRU block in the separate net_param is what
  // makes the solver incomplete again.
  solver.mutable_net_param()->add_layer()->mutable_gru_param();
  EXPECT_FALSE(solver.IsInitialized());
}

}  // namespace
