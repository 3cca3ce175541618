// The LZ encoder of kez: streams of decoder version 29 over the 4 MiB window.
//
// Levels: 1 greedy over short hash chains, 3 lazy matching (one step of
// look-ahead) over longer chains, 5 optimal parsing over binary trees with
// prices taken from code lengths: each 4 KiB stretch is parsed again and
// again, priced by the tables of its cheapest parse so far (a lazy parse of
// the same matches among them), stretches share a block while one table
// costs less than two, and a block once complete is parsed once more under
// its own tables. Every level chooses per block whether new tables pay for their table
// block or the tables in force are kept, and codes a table block against the
// previous lengths when that is shorter.
//
// One encoder serves a whole archive. An item is one file's data; a solid
// item continues the previous one's window, match history and tables (the
// decoder keeps them when the file block has the solid flag). Each item ends
// with the end-of-item code and leaves the tables valid, so a following
// solid item starts with a new table block only when that pays.
//
// An item may alternate with PPM blocks: EndForPpm codes what is appended
// and ends the LZ block so that a PPM block header follows, AppendUncoded
// takes the bytes the PPM blocks code into the window and the match finder
// (later copies may reach into them), and ResumeAfterPpm starts again with
// a table block. The match history and the previous lengths, which the
// decoder keeps through a PPM block, go on.
//
// An item is cut into stretches at fixed item offsets (a size per level),
// and each stretch that begins at such a cut is searched and parsed apart
// from what comes before it: matches from an index of every position
// (chains) or from a tree of its own first filled with the window before
// it, an empty match history (so its repeats name only its own distances,
// which sit at the same places in the decoder's history whatever came
// before), and tables priced afresh. Those stretches go to as many threads
// as the encoder has, beside the item's first, and their tokens are coded
// in order, so the bytes are the same for every thread count.
//
// Across items (levels 1 to 3 in a solid stream, when asked for): the cuts
// are at stream offsets instead, and every stretch is parsed apart, the
// items within it each ending its copies. Items the caller foresees (the
// next files, filtered) are parsed ahead on the threads; their tokens are
// coded only once the same bytes come as items, and a forecast that does
// not come true is parsed again from where it fails. The parse follows from
// the calls (appends, forecasts, take-backs) alone, never from timing.
#pragma once
#include <memory>
#include <vector>

#include "pack/lz_block_coder.h"
#include "pack/lz_symbols.h"
#include "pack/match_finder.h"

class LzEncoder {
 public:
  // level 1..5; 2 and 4 lie between their neighbours. threads: stretches
  // parsed at once (the caller's thread among them).
  explicit LzEncoder(int level, u32 threads = 1, bool acrossItems = false);
  ~LzEncoder();

  // Starts an item. With `solid` it continues the previous item (when there
  // is one); IsSolid() says what the file block must carry.
  void BeginItem(bool solid);
  bool IsSolid() const { return itemSolid; }
  // Marks come sorted by offset, before the bytes they cover are appended.
  void AddFilter(const FilterMark& mark);
  void Append(const u8* data, usize size, std::vector<u8>& out);
  void FinishItem(std::vector<u8>& out);
  // Across items: the bytes of an item expected after those foreseen so
  // far (none are then the current item's yet). Not with PPM blocks.
  void Foresee(const u8* data, usize size);
  // Drops every forecast beyond the bytes appended.
  void ForgetForecast() { Mispredict(dataEnd); }
  bool AcrossItems() const { return acrossItems; }
  // Bytes a forecast should reach: enough whole stretches for every
  // thread, and time for the files' filters to be planned before they are
  // parsed; the same for any count of threads.
  u64 ForesightBytes() const { return acrossItems ? u64{256} * stretch : 0; }
  // Memory in MiB the stretches apart take at `level` on `threads`.
  static u64 ExtraMiB(int level, u32 threads);
  // Memory in MiB the parse across items takes beyond that: the forecast
  // in the window, the tokens parsed ahead and the index's fill.
  static u64 AcrossMiB(int level);
  // Bytes of the item that the output so far codes (the rest waits in the
  // look-ahead and in blocks not yet coded).
  u64 CodedBytes() const { return coder.ItemCoded(); }
  // Bits of the item's table blocks (with the switches to them).
  u64 TableBits() const { return coder.ItemTableBits(); }
  // Forgets the item begun last (it is stored instead): the next solid item
  // continues from the state before it. Allowed until the next BeginItem.
  void TakeBackItem();
  // The item stays: from here on the history before it need not be kept for
  // a take-back, so the window can slide on through a long file.
  void KeepItem() {
    checkpoint.valid = false;
    finder.StopJournal();
  }

  // Codes every byte appended and ends the open LZ block with "new tables
  // follow" at a byte boundary, where the PPM block header goes. Writes
  // nothing when the decoder reads a table block next anyway.
  void EndForPpm(std::vector<u8>& out);
  // Bytes coded by a PPM block, between EndForPpm and ResumeAfterPpm or the
  // item's end: they enter the window and the finder, not the output.
  void AppendUncoded(const u8* data, usize size);
  // After the PPM block's new-tables code: the next LZ block brings a table
  // block (as changes to the last LZ tables when that is shorter).
  void ResumeAfterPpm() { inPpm = false; }
  bool InPpm() const { return inPpm; }

  // Where the output stands after each token: item offset of the next byte
  // and the bits of the item so far, table blocks included. For planning
  // which coder takes which stretch; a mark once `step` bytes have passed
  // since the last one.
  using CostMark = LzBlockCoder::CostMark;
  void LogCosts(std::vector<CostMark>* log, u32 step) { coder.LogCosts(log, step); }

  struct Settings;  // per level, in lz_encoder.cpp

 private:
  struct Checkpoint {
    bool valid = false;
    u32 position = 0;
    MatchHistory history;
    bool started = false;
    LzBlockCoder::Saved coder;
  };

  // The stretches of the held tokens with their matches, for a last parse
  // of the block under its own tables once it ends.
  struct HeldStretch {
    u32 length;
    u32 firstToken;  // in tokens
    MatchHistory start;
    std::vector<u32> index;  // empty once given up
    std::vector<Match> matches;
  };
  // What one parse runs on: the encoder's own (main), which goes on from
  // item to item, or a stretch's apart from it.
  struct Run {
    bool main = false;
    MatchFinder* finder = nullptr;
    bool searchOnly = false;      // finder is an index, complete
    u32 pos = 0;                  // first position not yet parsed
    u32 copyEnd = 0;              // no copy runs past here
    u32 viewEnd = 0;              // the finder reads no byte from here
    u32 blockFrom = 0;            // apart: position of tokens[0]
    MatchHistory history;         // after the last token parsed
    std::vector<LzToken> tokens;  // parsed, not yet coded
    // Apart: blocks complete (levels 4 and 5), or where each piece of the
    // tokens ended (below), for the coder to take in order.
    std::vector<std::vector<LzToken>> blocks;
    struct Mark {
      usize tokens;
      u32 pos;
    };
    std::vector<Mark> marks;
    // Levels 4 and 5: the tables of the last parse, which price the next;
    // the symbol counts and extra bits of the tokens held back (tokens).
    u8 priceLengths[kLzTableLengths] = {};
    bool havePriceLengths = false;
    std::vector<u32> heldCounts;
    u64 heldExtra = 0;
    // Matches of every position of the stretch being parsed.
    std::vector<u32> matchIndex;
    std::vector<Match> matchPool;
    std::vector<HeldStretch> held;
    usize heldMatches = 0;
  };
  struct Apart;  // a stretch parsed apart, in lz_encoder.cpp
  struct Ahead;  // across items: stretches parsed, not yet coded
  // One per thread: its finder and its run for stretches apart.
  struct Worker;

  const u8* At(u32 pos) const { return buf.data() + (pos - bufStart); }
  void Parse(bool final);
  // The next cut after pos.
  u32 CutAfter(u32 pos) const {
    const u32 origin = acrossItems ? streamStart : itemStart;
    return pos + (stretch - ((pos - origin) & (stretch - 1)));
  }
  // Across items: parses what is known in stretches and codes up to the
  // bytes appended.
  void ParseAcross(bool final);
  // Codes the parsed tokens up to `limit` (at piece ends, item ends).
  void CodeReady(u32 limit);
  // The bytes from q on are not as foreseen: forecasts and parses that
  // reach them go.
  void Mispredict(u32 q);
  void PutAcross(const u8* data, usize n);
  // Until no stretch is being parsed ahead; then buf and the index may
  // change.
  void Settle();
  // Until the job is parsed, parsing others meanwhile.
  void WaitParsed(Apart& job);
  // Parses the next stretch waiting, if any, unlocked meanwhile.
  template <typename Lock>
  bool TakeJob(Lock& lock, Worker& w);
  // Puts positions from..end into the index, on the threads.
  void FeedIndex(u32 from, u32 end);
  // The index made (2^bits positions) and valid, holding every position
  // before `end` that stretches from `begin` on can reach.
  void ReadyIndex(u32 bits, u32 begin, u32 end);
  void ParseMain(u32 end);
  void ParseApart(Apart& job, Worker& w);
  // Parses n stretches apart on the threads, the caller's running `beside`
  // first, and hands each to done(job) in order on the caller's thread;
  // at most `ahead` stretches beyond the threads wait for it.
  template <typename Beside, typename Done>
  void ParseGroup(Apart* jobs, usize n, usize ahead, Beside& beside, Done& done);
  // Codes what a stretch apart parsed, after the main run's tokens.
  void CodeApart(Apart& job);
  void ParseGreedy(Run& r, u32 end, bool lazy) const;
  void ParseOptimal(Run& r, u32 end);
  // The best copy at pos among the recent distances and the finder's
  // matches, by a rough price; length 0 for none.
  LzToken BestAt(const Run& r, const MatchHistory& history, u32 pos, u32 avail, const Match* found,
                 u32 count) const;
  // Level 5's second opinion: a lazy parse of the block over the matches
  // already found, which wins where a cheap first step leads into a dear
  // history the optimal parse does not look beyond.
  void ParseLazyFromLists(const Run& r, u32 start, u32 n, std::vector<LzToken>& out,
                          MatchHistory* end) const;
  // Parses the held stretches again under the tables of their block, and
  // keeps that parse when it codes shorter (then true); history then
  // follows it.
  bool RefineHeld(Run& r) const;
  // The held tokens become a block: coded (main) or kept for the coder.
  void EmitBlock(Run& r);
  void AddToken(Run& r, const LzToken& t) const;
  void MakeRoom(usize incoming);
  // Appends n bytes to the buffer behind dataEnd, which the caller then
  // moves on.
  void PutBytes(const u8* data, usize n);
  void Rebase();

  const Settings& settings;
  const u32 threads;
  const bool acrossItems;
  u32 stretch;  // a power of two
  MatchFinder finder;
  std::vector<u8> buf;  // bytes of positions bufStart.. , then kPad zero bytes
  u32 bufStart = 0;
  u32 dataEnd = 0;  // position after the last byte appended
  u32 itemStart = 0;
  Run main;

  LzBlockCoder coder;
  bool started = false;  // an item was coded since the last reset
  bool itemSolid = false;
  Checkpoint checkpoint;
  bool inPpm = false;                            // the decoder is in a PPM block of this item
  std::vector<std::unique_ptr<Worker>> workers;  // made on first use
  std::unique_ptr<MatchFinder> index;            // chains: of the stretches apart
  bool indexValid = false;
  u32 indexFed = 0;  // positions before this are in the index
  // Across items: buf holds forecast bytes from dataEnd up to here.
  u32 foreEnd = 0;
  u32 streamStart = 0;  // where the cuts count from
  std::unique_ptr<Ahead> ahead;
};
