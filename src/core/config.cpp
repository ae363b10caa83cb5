#include "core/config.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <stdexcept>
#include <variant>

#include "emulator/auth.hpp"
#include "utils/cryptography.hpp"
#include "utils/flags.hpp"
#include "utils/http_server.hpp"
#include "utils/io.hpp"

namespace config
{
  namespace
  {
    // Where the value of the key just read goes.
    using target = std::variant<std::monostate, std::string*, std::uint16_t*, std::uint32_t*, std::uint64_t*,
                                std::int64_t*, bool*>;

    template <typename Record>
    using member = std::variant<std::string Record::*, std::uint16_t Record::*, std::uint32_t Record::*,
                                std::uint64_t Record::*, std::int64_t Record::*, bool Record::*>;

    template <typename Record>
    struct field
    {
      std::string_view name;
      member<Record> pointer;
    };

    const std::array<field<settings>, 31> settings_fields{{
        {"base_url", &settings::base_url},
        {"https_port", &settings::https_port},
        {"http_port", &settings::http_port},
        {"database_type", &settings::database_type},
        {"database_user", &settings::database_user},
        {"database_password", &settings::database_password},
        {"database_host", &settings::database_host},
        {"database_port", &settings::database_port},
        {"database_name", &settings::database_name},
        {"auth_mode", &settings::auth_mode},
        {"cert_file", &settings::cert_file},
        {"key_file", &settings::key_file},
        {"steam_api_key", &settings::steam_api_key},
        {"steam_public_key", &settings::steam_public_key},
        {"use_tmp_folder", &settings::use_tmp_folder},
        {"http_client_ip_header", &settings::http_client_ip_header},
        {"http_connections_per_address", &settings::http_connections_per_address},
        {"http_connections", &settings::http_connections},
        {"http_header_timeout", &settings::http_header_timeout},
        {"http_body_min_rate", &settings::http_body_min_rate},
        {"http_threads", &settings::http_threads},
        {"enable_web_api", &settings::enable_web_api},
        {"steam_shop_free_coins", &settings::steam_shop_free_coins},
        {"max_worker_threads", &settings::max_worker_threads},
        {"max_database_connections", &settings::max_database_connections},
        {"reply_store_bytes", &settings::reply_store_bytes},
        {"envelope_key", &settings::envelope_key},
        {"parameter_key", &settings::parameter_key},
        {"official_base_url", &settings::official_base_url},
        {"steam_api_url", &settings::steam_api_url},
        {"openid_endpoint", &settings::openid_endpoint},
    }};

    const std::array<field<vars_t>, 7> vars_fields{{
        {"session_heartbeat", &vars_t::session_heartbeat},
        {"session_timeout", &vars_t::session_timeout},
        {"server_version", &vars_t::server_version},
        {"reference_time", &vars_t::reference_time},
        {"disable_tutorial_tips", &vars_t::disable_tutorial_tips},
        {"store_client_ips", &vars_t::store_client_ips},
        {"allow_save_restore", &vars_t::allow_save_restore},
    }};

    // GCC 12 reports the variant visited below as maybe uninitialised in optimised builds; it never is.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    template <typename Record, std::size_t N>
    target find_field(const std::array<field<Record>, N>& fields, Record& record, const std::string_view key)
    {
      for (const auto& f : fields)
      {
        if (f.name == key)
        {
          return std::visit([&](auto pointer) -> target { return &(record.*pointer); }, f.pointer);
        }
      }
      return {};
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    // Event reader that fills the record straight from the parser: the text must be one object, known keys take
    // values of exactly their field's type and range, unknown keys are skipped whole, and a repeated key is read
    // again (a repeated "vars" object adds to the values read before).
    class reader
    {
    public:
      explicit reader(settings& record)
        : record_(record)
      {
      }

      bool null()
      {
        return scalar();
      }

      bool boolean(const bool value)
      {
        if (skip_scalar())
        {
          return true;
        }
        return take([&](auto* out) {
          if constexpr (std::is_same_v<decltype(out), bool*>)
          {
            *out = value;
            return true;
          }
          return false;
        });
      }

      bool number_integer(const std::int64_t value)
      {
        if (skip_scalar())
        {
          return true;
        }
        // Only negative numbers arrive here: unsigned fields refuse a sign.
        return take([&](auto* out) {
          if constexpr (std::is_same_v<decltype(out), std::int64_t*>)
          {
            *out = value;
            return true;
          }
          return false;
        });
      }

      bool number_unsigned(const std::uint64_t value)
      {
        if (skip_scalar())
        {
          return true;
        }
        return take([&](auto* out) {
          using type = std::remove_pointer_t<decltype(out)>;
          if constexpr (std::is_integral_v<type> && !std::is_same_v<type, bool>)
          {
            if (value > static_cast<std::uint64_t>(std::numeric_limits<type>::max()))
            {
              return false;
            }
            *out = static_cast<type>(value);
            return true;
          }
          return false;
        });
      }

      bool number_float(double, const std::string&)
      {
        return scalar();
      }

      bool string(std::string& value)
      {
        if (skip_scalar())
        {
          return true;
        }
        return take([&](auto* out) {
          if constexpr (std::is_same_v<decltype(out), std::string*>)
          {
            *out = std::move(value);
            return true;
          }
          return false;
        });
      }

      bool binary(nlohmann::json::binary_t&)
      {
        return scalar();
      }

      bool start_object(std::size_t)
      {
        if (skipping_)
        {
          ++skip_depth_;
          return true;
        }
        if (level_ == 0 && !done_)
        {
          level_ = 1;
          return true;
        }
        if (level_ == 1 && expecting_vars_)
        {
          expecting_vars_ = false;
          level_ = 2;
          return true;
        }
        return false;
      }

      bool key(std::string& name)
      {
        if (skipping_)
        {
          return true;
        }
        if (level_ == 1)
        {
          if (name == "vars")
          {
            expecting_vars_ = true;
            return true;
          }
          pending_ = find_field(settings_fields, record_, name);
        }
        else
        {
          pending_ = find_field(vars_fields, record_.vars, name);
        }

        if (std::holds_alternative<std::monostate>(pending_))
        {
          skipping_ = true;
          skip_depth_ = 0;
        }
        return true;
      }

      bool end_object()
      {
        if (skipping_)
        {
          return end_skipped_container();
        }
        --level_;
        done_ = level_ == 0;
        return true;
      }

      bool start_array(std::size_t)
      {
        if (skipping_)
        {
          ++skip_depth_;
          return true;
        }
        return false;
      }

      bool end_array()
      {
        return skipping_ && end_skipped_container();
      }

      bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
      {
        return false;
      }

    private:
      settings& record_;
      int level_ = 0; // 1 inside the top object, 2 inside "vars"
      bool done_ = false;
      bool expecting_vars_ = false;
      bool skipping_ = false;
      int skip_depth_ = 0; // open containers inside the skipped value
      target pending_;

      // A scalar that no field takes: fine only inside a skipped value.
      bool scalar()
      {
        return skip_scalar();
      }

      bool skip_scalar()
      {
        if (!skipping_)
        {
          return false;
        }
        if (skip_depth_ == 0)
        {
          skipping_ = false;
        }
        return true;
      }

      bool end_skipped_container()
      {
        if (--skip_depth_ == 0)
        {
          skipping_ = false;
        }
        return true;
      }

      template <typename Assign>
      bool take(Assign&& assign)
      {
        if (level_ == 0 || expecting_vars_)
        {
          return false;
        }
        const bool ok = std::visit(
            [&](auto pointer) {
              if constexpr (std::is_same_v<decltype(pointer), std::monostate>)
              {
                return false;
              }
              else
              {
                return assign(pointer);
              }
            },
            pending_);
        pending_ = std::monostate{};
        return ok;
      }
    };

    // A Blowfish key setting: empty (not set) or base64 of exactly 16 bytes, read by the same lenient decoder
    // that sets the key up.
    bool is_valid_key(const std::string& text)
    {
      return text.empty() || utils::cryptography::base64::decode(text).size() == 16;
    }
  }

  settings parse(const std::string_view text)
  {
    // The parser would skip a byte-order mark, and it takes a NUL byte for the end of its input (the rest of the
    // file unread): the text must be the one object alone, with JSON white space around it.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
    {
      throw std::runtime_error("failed to parse config");
    }

    settings result{};
    reader events(result);
    if (!nlohmann::json::sax_parse(text, &events) || !is_valid_key(result.envelope_key) ||
        !is_valid_key(result.parameter_key))
    {
      throw std::runtime_error("failed to parse config");
    }

    if (result.http_threads > utils::http_server::max_polling_threads)
    {
      throw std::runtime_error(
        fmt::format("[config] http_threads must not be larger than {}", utils::http_server::max_polling_threads));
    }
    if (result.http_connections == 0)
    {
      throw std::runtime_error("[config] http_connections must be at least 1");
    }
    if (!auth::find_auth_mode(result.auth_mode))
    {
      throw std::runtime_error("invalid auth mode");
    }
    return result;
  }

  settings load()
  {
    const auto flag = utils::flags::get_flag("config");
    const auto path = flag ? *flag : std::string("config.json");

    std::string text;
    if (!utils::io::read_file(path, &text))
    {
      return {};
    }
    return parse(text);
  }
}
