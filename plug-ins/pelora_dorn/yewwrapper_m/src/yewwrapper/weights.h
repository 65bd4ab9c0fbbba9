// The weights container: named float arrays, one name per layer, in a flat layout (a name table
// and the arrays) or a sectioned one (section and data tables, a string table, a blob index and
// one run of floats). All integers are little-endian u32 words; every offset is an absolute
// stream position.
//
// The container is outside data: no count or size in it is trusted. Memory grows only with the
// bytes the stream really delivers, so a container that claims more than it holds fails with
// false instead of allocating for the claim.
#ifndef PELORA_DORN_YEWWRAPPER_WEIGHTS_H
#define PELORA_DORN_YEWWRAPPER_WEIGHTS_H

#include <map>
#include <string>
#include <vector>

#include "input_stream.h"

namespace hpc {
namespace yewwrapper {

// Layer name to its weights. An insert of a present name keeps the first entry.
using WeightMap = std::map<std::string, std::vector<float>>;
// Layer name to its blobs, in blob order.
using BlobListMap = std::map<std::string, std::vector<std::vector<float>>>;

// Reads one container and adds its entries to out. The flat layout leaves the arrays read before
// a failure in out; the sectioned layout changes out only on success.
bool loadWeights(InputStream &in, WeightMap &out);
// The stream is positioned just behind the four format bytes.
bool loadWeightsFlat(InputStream &in, WeightMap &out);
bool loadWeightsSectioned(InputStream &in, BlobListMap &out);
// Joins each name's blobs into one vector.
void concatBlobLists(const BlobListMap &in, WeightMap &out);

}  // namespace yewwrapper
}  // namespace hpc

#endif
