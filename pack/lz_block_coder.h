// The block coder of kez's LZ encoder: parsed tokens become LZ blocks of
// decoder version 29. Per block it chooses whether new tables pay for their
// table block (coded as changes to the previous lengths when that is
// shorter) or the tables in force are kept, decides the low-bits codes, and
// writes each filter block before the token that holds its stretch's first
// byte. It mirrors what the decoder holds: the tables, the low-bits memo and
// the window position reached.
//
// Beside it, the block arithmetic the parser plans with: symbol counts,
// extra bits and the bits of a block under tables made for it.
#pragma once
#include <vector>

#include "pack/bit_writer.h"
#include "pack/lz_symbols.h"

// A filter block for the decoder: program `number` (its bytecode `code`
// when the decoder does not know it yet) over `length` coded bytes from
// item offset `at`, with registers R0 and R1 when not 0.
struct FilterMark {
  u64 at;
  u32 length;
  u32 number;
  const std::vector<u8>* code;  // null: a program the decoder has
  u32 r0, r1;
};

// The bytes that follow main symbol kLzFilterBlock for a mark whose stretch
// begins `ahead` bytes after the decode position.
std::vector<u8> FilterBlockBytes(const FilterMark& mark, u32 ahead);

// Symbol counts (kLzTableLengths of them, flat as in a table block) of the
// tokens as coded: with `marked` the low codes as MarkLowBits left them,
// otherwise each distance's own low bits; plus one end of block, which every
// table must be able to code.
void CountSymbols(const std::vector<LzToken>& tokens, bool marked, std::vector<u32>& counts);
// The code lengths of tables made for the counts.
void BuildLengths(const std::vector<u32>& counts, u8* lengths);
// Bits of the tokens' extra fields, which no table codes.
u64 ExtraBits(const std::vector<LzToken>& tokens);
// Bits of a block with these symbol counts and extra bits under tables made
// for it, its table block (coded as absolute lengths) included.
u64 BlockBits(const std::vector<u32>& counts, u64 extra);
// Bits of a parse under tables made for it (the table block left out), and
// those tables' lengths.
u64 ParseBits(const std::vector<LzToken>& tokens, u8* lengths);

class LzBlockCoder {
 public:
  // What a take-back returns to.
  struct Saved {
    u8 lengths[kLzTableLengths];
    bool tablesValid;
    u32 lowMemo;
    u32 position;
    std::vector<u32> recent;
  };

  // An item starts at window position `pos`. With `solid` the decoder keeps
  // the tables it has (a solid item); otherwise it has none.
  void BeginItem(u32 pos, bool solid);
  void Save(Saved* saved) const;
  // Drops what is not taken out yet and the item's filter marks, and holds
  // what `saved` holds again.
  void Restore(const Saved& saved);
  // Drops what is not taken out yet and the item's filter marks; the next
  // bytes to code are those from `pos`.
  void Discard(u32 pos);
  // Marks come sorted by position, before the tokens they cover are coded.
  void AddFilter(u32 pos, const FilterMark& mark);

  // Codes the tokens, which cover the bytes from Position(), as one block
  // and clears them. Writes nothing for no tokens when the decoder has
  // tables for this item.
  void CodeBlock(std::vector<LzToken>& tokens);
  // n bytes that a PPM block codes: the decoder has them without LZ symbols.
  void Skip(u32 n);
  // Ends the open block with "new tables follow" at a byte boundary, where
  // a PPM block header goes; the next block brings a table block. Writes
  // nothing but the alignment when the decoder reads a table block next
  // anyway.
  void EndForPpm();
  // The end of the item: tables first if the item has none yet (an empty
  // item), then the end code, which keeps the tables for a solid item that
  // follows, at a byte boundary.
  void EndItem();
  // Moves the whole bytes written so far to out.
  void Take(std::vector<u8>& out);
  // Positions move down by shift (the encoder's rebase).
  void Rebase(u32 shift);

  // After each token coded: the item offset of the next byte and the bits
  // of the item so far, table blocks included; a mark once `step` bytes
  // have passed since the last one.
  struct CostMark {
    u64 offset, bits;
  };
  void LogCosts(std::vector<CostMark>* log, u32 step) {
    costLog = log;
    costStep = step;
  }

  u32 Position() const { return position; }    // window position of the next byte to code
  u64 ItemCoded() const { return itemCoded; }  // bytes of the item coded (or skipped)
  // Bits of the item's switches to tables made for the stream and their
  // table blocks: what serves the files after it. Tables made for a block
  // of the item are its own cost.
  u64 ItemTableBits() const { return itemTableBits; }
  bool TablesValid() const { return tablesValid; }
  const u8* Lengths() const { return lengths; }  // the tables in force, when TablesValid()

 private:
  struct PendingFilter {
    u32 pos;  // window position of the stretch
    FilterMark mark;
  };
  void Emit(const LzToken& t);
  void Put(u32 symbol) { bits.Put(codes[symbol], lengths[symbol]); }
  void SetCodes();

  BitWriter bits;
  u32 position = 0;
  u64 itemCoded = 0;
  u64 itemBits = 0;  // bits of the item taken out of bits
  u64 itemTableBits = 0;
  std::vector<PendingFilter> filters;  // not yet coded, sorted
  usize filterNext = 0;
  // What the decoder holds.
  u8 lengths[kLzTableLengths] = {};  // current tables (and prevLengths)
  u16 codes[kLzTableLengths] = {};
  bool tablesValid = false;    // lengths are tables the decoder has
  bool itemHasTables = false;  // the decoder will not read a table block first
  bool solidItem = false;
  u32 lowMemo = 0;
  // Symbol counts of the blocks coded lately in this solid stream, halved
  // as they grow: what the tables of the files to come will meet.
  std::vector<u32> recent;
  u64 recentTotal = 0;
  // Tables made for the recent counts (each symbol one more), and the total
  // they were made at.
  u8 streamLengths[kLzTableLengths] = {};
  bool haveStreamLengths = false;
  u64 streamFrom = 0;
  u64 streamTableBits = ~0ull;  // of a table block of them after the tables in force; ~0: not known
  std::vector<CostMark>* costLog = nullptr;
  u32 costStep = 0;
  u64 nextCost = 0;  // item offset of the next cost mark
};
