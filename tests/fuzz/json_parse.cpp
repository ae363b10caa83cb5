// JSON from outside (utils/json_input: simdjson, its DOM built into nlohmann's values) against nlohmann's own parser
// after the same nesting check: the same value for every text, to the kind of every number, or both refuse it.
#include "../support/reference_codecs.hpp"
#include "fuzz_support.hpp"
#include "utils/json_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  const auto text = fuzz::as_text(data, size);
  const auto parsed = utils::json_input::parse(text);
  const auto expected = utils::json_input::nesting_within(text)
                          ? nlohmann::json::parse(text, nullptr, false)
                          : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!test_reference::same_json(parsed, expected))
  {
    fuzz::fail("the parser reads a text otherwise than nlohmann's");
  }
  return 0;
}
