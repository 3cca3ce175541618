#include "pack/packer.h"

namespace {

class StoredPacker final : public Packer {
 public:
  void Describe(EntryFields& entry) const override {
    entry.packMethod = kPackStored;
    entry.decoderVersion = kDecoderVersion29;
  }
  u64 PackedBound(u64 size) const override { return size; }
  void Begin() override {}
  void Pack(const u8* data, usize size, ByteVector& out) override {
    out.insert(out.end(), data, data + size);
  }
  void Finish(ByteVector&) override {}
};

}  // namespace

std::unique_ptr<Packer> MakePacker(int method, std::string* reason) {
  if (method == 0) return std::make_unique<StoredPacker>();
  if (method >= 1 && method <= 5)
    *reason = "method " + std::to_string(method) +
              " compresses, which this kez cannot do yet; -m0 stores";
  else
    *reason = "no method " + std::to_string(method) + "; methods are 0 (store) to 5";
  return nullptr;
}
