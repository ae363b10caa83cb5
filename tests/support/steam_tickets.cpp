#include "support/steam_tickets.hpp"

#include <stdexcept>

#define LTM_DESC
#include <tomcrypt.h>
#undef byte

namespace test_tickets
{
  namespace
  {
    struct registry
    {
      int prng = -1;
      int sha1 = -1;

      registry()
      {
        ltc_mp = ltm_desc;
        prng = register_prng(&sprng_desc);
        sha1 = register_hash(&sha1_desc);
      }
    };

    const registry& get_registry()
    {
      static const registry r;
      return r;
    }

    void append_le(std::string& out, std::uint64_t value, int bytes)
    {
      for (int i = 0; i < bytes; ++i)
      {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
      }
    }

    std::string export_key(rsa_key& key, int type)
    {
      unsigned char buffer[4096];
      unsigned long length = sizeof(buffer);
      if (rsa_export(buffer, &length, type, &key) != CRYPT_OK)
      {
        throw std::runtime_error("rsa_export failed");
      }
      return std::string(reinterpret_cast<char*>(buffer), length);
    }
  }

  key_pair make_key_pair()
  {
    const auto& r = get_registry();
    rsa_key key;
    if (rsa_make_key(nullptr, r.prng, 128, 65537, &key) != CRYPT_OK)
    {
      throw std::runtime_error("rsa_make_key failed");
    }
    key_pair pair;
    pair.public_der = export_key(key, PK_PUBLIC | PK_STD);
    pair.private_der = export_key(key, PK_PRIVATE);
    rsa_free(&key);
    return pair;
  }

  std::string sign(const key_pair& keys, std::string_view message)
  {
    const auto& r = get_registry();
    rsa_key key;
    if (rsa_import(reinterpret_cast<const unsigned char*>(keys.private_der.data()), keys.private_der.size(), &key) !=
        CRYPT_OK)
    {
      throw std::runtime_error("rsa_import failed");
    }
    unsigned char digest[20];
    unsigned long digest_length = sizeof(digest);
    hash_memory(r.sha1, reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
                &digest_length);
    unsigned char signature[256];
    unsigned long signature_length = sizeof(signature);
    const auto result = rsa_sign_hash_ex(digest, digest_length, signature, &signature_length, LTC_PKCS_1_V1_5,
                                         nullptr, r.prng, r.sha1, 0, &key);
    rsa_free(&key);
    if (result != CRYPT_OK)
    {
      throw std::runtime_error("rsa_sign_hash_ex failed");
    }
    return std::string(reinterpret_cast<char*>(signature), signature_length);
  }

  std::string make_ticket(std::uint64_t steam_id, const key_pair* keys)
  {
    std::string ticket;
    append_le(ticket, 20, 4);
    ticket.append(20, '\x11'); // game-coordinator token
    append_le(ticket, 24, 4);
    ticket.append(24, '\x22'); // session header

    std::string owned;
    append_le(owned, 0, 4); // length, set below
    append_le(owned, 4, 4); // version
    append_le(owned, steam_id, 8);
    append_le(owned, 480, 4); // app id
    owned.append(16, '\x33');
    for (int i = 0; i < 4; ++i)
    {
      owned[i] = static_cast<char>((owned.size() >> (8 * i)) & 0xFF);
    }
    const auto signature = keys ? sign(*keys, owned) : std::string(128, '\0');

    append_le(ticket, owned.size() + signature.size(), 4);
    return ticket + owned + signature;
  }

  std::string token_ticket(std::uint64_t account_id, const std::string& token)
  {
    std::string ticket;
    append_le(ticket, account_id, 8);
    return ticket + token;
  }
}
