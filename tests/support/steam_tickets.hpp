#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Login tickets for tests: an RSA key pair made at test time, signed tickets in the layout the offline check
// reads, and token tickets.
namespace test_tickets
{
  struct key_pair
  {
    std::string public_der;  // X.509 SubjectPublicKeyInfo
    std::string private_der; // PKCS #1 RSAPrivateKey
  };

  // A fresh 1024-bit key pair.
  key_pair make_key_pair();

  // RSASSA-PKCS1-v1_5 with SHA-1 of the message; 128 bytes.
  std::string sign(const key_pair& keys, std::string_view message);

  // A ticket for the Steam id, signed with the keys (a zero signature without keys).
  std::string make_ticket(std::uint64_t steam_id, const key_pair* keys);

  // The 40 bytes of a token ticket: the id little-endian and the token.
  std::string token_ticket(std::uint64_t account_id, const std::string& token);
}
