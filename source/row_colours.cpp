// First-fit colouring over per-body masks, then a stable counting sort by colour.
#include "row_colours.h"

#include <algorithm>
#include <bit>

#include "engine_assert.h"

void RowColours::Colour(const std::vector<uint8_t>& movable, const std::vector<uint32_t>& start,
                        const std::vector<unsigned>& bodies) {
  const size_t groups = start.empty() ? 0 : start.size() - 1;
  used.assign(movable.size(), 0);
  colourOf.resize(groups);
  uint32_t count = 0;
  for (size_t g = 0; g < groups; ++g) {
    uint64_t taken = 0;
    for (uint32_t i = start[g]; i < start[g + 1]; ++i)
      if (movable[bodies[i]]) taken |= used[bodies[i]];
    // The overflow's bit is never set, so a group whose bodies took every colour lands there.
    const uint32_t colour = static_cast<uint32_t>(std::countr_one(taken));
    colourOf[g] = colour;
    count = std::max(count, colour + 1);
    if (colour == kColours) continue;
    const uint64_t bit = uint64_t(1) << colour;
    for (uint32_t i = start[g]; i < start[g + 1]; ++i)
      if (movable[bodies[i]]) used[bodies[i]] |= bit;
  }
  colourStart.assign(count + 1, 0);
  for (size_t g = 0; g < groups; ++g) ++colourStart[colourOf[g] + 1];
  for (uint32_t c = 0; c < count; ++c) colourStart[c + 1] += colourStart[c];
  order.resize(groups);
  // Counting sort: each colour's groups in their order.
  std::vector<uint32_t>& at = scratch;
  at.assign(colourStart.begin(), colourStart.end() - 1);
  for (uint32_t g = 0; g < groups; ++g) order[at[colourOf[g]]++] = g;
  ENGINE_ASSERT(validate(movable, start, bodies).empty(),
                "a group in no colour or in two, or two groups of a colour sharing a body");
}
