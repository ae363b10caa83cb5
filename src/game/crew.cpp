/*
 * Converts between skill level codes and grades by array position: grade n sits at index n - 1, so
 * 0x0b6cef41 at index 2 is grade 3.
 */
#include "game/crew.hpp"

namespace game
{
  std::uint32_t get_skill_level_grade(const std::uint32_t code)
  {
    for (std::uint32_t i = 0; i < 6; ++i)
    {
      if (skill_level_codes[i] == code)
      {
        return i + 1;
      }
    }
    return 7;
  }

  std::uint32_t get_skill_level_code(const std::uint32_t grade)
  {
    if (grade >= 1 && grade <= 5)
    {
      return skill_level_codes[grade - 1];
    }
    return skill_level_codes[5];
  }
}
