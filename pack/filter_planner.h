// Which filter jobs the packer codes an item with. The detectors
// (FindFilterRegions, filter_detect.h) only say where a filter may pay; here
// each candidate piece is coded both ways by a quick LZ encoder and kept
// only where the filtered form comes out smaller, so that filters never make
// data that is neither code, picture, sound nor records larger than it was.
//
// How the packer codes an item (one file's data) with them:
//
//   for (const FilterPlan& plan : PlanFilterJobs(data, level)) {
//     std::vector<u8> stretch = ApplyForward(plan, data.subspan(plan.start, plan.length));
//     // A filter block for the plan (filter_transforms.h says what it
//     // holds), then `stretch` coded in place of the original bytes.
//   }
#pragma once
#include <span>
#include <vector>

#include "pack/filter_transforms.h"

// The filter jobs for an item packed at `level` (3 to 5): sorted, apart,
// each within its kind's limit. Candidates are weighed in pieces of 64 KiB
// for code and of one job's length for pictures, sounds and records, so
// that part of a section can go filtered and part not; each piece is coded
// after the bytes before it, in the form they will be coded. Neighbouring
// pieces kept with the same filter are one job again. Below level 5 the
// code sections that headers name are kept without a trial; level 5 also
// weighs the x86 call filter against the one for calls and jumps on each
// code piece. A sound's pieces all take the audio predictor or all
// ByteDelta on the same channels, by a trial of both on a sample of them.
std::vector<FilterPlan> PlanFilterJobs(std::span<const u8> data, int level);
