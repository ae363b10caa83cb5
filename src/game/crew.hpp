#pragma once

#include <cstdint>

namespace game
{
  // Skill level codes of the crew generator table, best grade first.
  constexpr std::uint32_t skill_level_codes[6] = {0x3efb41dc, 0x8d6b1987, 0x0b6cef41,
                                                  0x4af41426, 0x5cc6b17e, 0xb9fc4076};

  // The grade (1 best to 6) of a skill level code; 7 for any other code.
  std::uint32_t get_skill_level_grade(std::uint32_t code);

  // The skill level code of grades 1 to 5; the grade-6 code for any other grade.
  std::uint32_t get_skill_level_code(std::uint32_t grade);
}
