// The protocol's own CPU a reply, on the bytes of real replies: each reply file (a body the server sent to one
// account) is decoded to its JSON text with the common key and that account's session crypto_key, and that text is
// encoded again by the server's envelope (emulator::envelope::encode_text: deflate at the server's level, Blowfish
// of the data layer under the session key and of the outer object under the common key, with the project's kernel,
// base64 of both). Writing the JSON text is not part of it: that is the server's work. The encoded body must equal
// the reply file byte for byte. Each envelope step is timed alone on the same bytes as well.
//
// Replies of one name are a sample of one case's replies (several accounts'): the name's floor is the mean over
// them, each encoded as often as the others.
//
//   bench_floor <envelope_key> <seconds per reply> <name>:<crypto_key>:<reply file>...
//   bench_floor <envelope_key> -slices <threads> <summary file> <name>:<crypto_key>:<reply file>...
//
// The first form encodes each reply back to back on this thread and prints, for each name, "floor <name> <us> us
// per reply (...)" and then its steps. The second runs in the slices that bench_load_client asks for on standard
// input ("run <ms>", answered with "slice <encodes> <elapsed_us>"), so that the load test times it in turns with
// the case it is the floor of, on the server's cores: `threads` threads each encode the replies in turn (each text
// first copied, untimed, so that it is in the thread's caches as the server's just written text is; every 16th
// round the steps alone as well, outside the count) until the slice is over. At the end of the input it
// writes the same lines to the summary file, from the CPU time of the encodes in all slices. CPU time of the
// encoding thread, in both forms.
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/envelope.hpp"
#include "utils/compression.hpp"
#include "utils/cryptography.hpp"

namespace
{
  namespace envelope = emulator::envelope;
  namespace crypto = utils::cryptography;

  double cpu_seconds()
  {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }

  // Microseconds of CPU a call of `step`, run for about `seconds` of CPU time; the calls timed into `counted`.
  double time_of(const double seconds, const std::function<void()>& step, std::uint64_t* counted = nullptr)
  {
    step(); // warm: buffers grown, code and tables in the caches
    std::uint64_t calls = 0;
    const double started = cpu_seconds();
    double now = started;
    do
    {
      for (int i = 0; i < 16; ++i)
      {
        step();
      }
      calls += 16;
      now = cpu_seconds();
    } while (now - started < seconds);
    if (counted)
    {
      *counted = calls;
    }
    return (now - started) * 1e6 / static_cast<double>(calls);
  }

  std::string read_file(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  constexpr std::size_t step_count = 5;
  using steps = std::array<double, step_count>; // us: deflate, data Blowfish, data base64, outer Blowfish, base64

  struct reply
  {
    std::string name;
    std::string body; // as the server sent it
    std::string text; // its JSON text
    std::string session_key;
    std::shared_ptr<const envelope::key> session;
    bool same = false; // encoding the text again gives the body
    std::size_t data_layer = 0;

    envelope::encode_options options() const
    {
      envelope::encode_options o;
      o.session_crypto = true;
      o.session_key = session_key;
      o.session = session.get();
      return o;
    }
  };

  // Reads "name:crypto_key:file"; exits on a reply that is not a compressed one under that session.
  reply load(const envelope::key& common, const std::string& arg)
  {
    const auto first = arg.find(':');
    const auto second = first == std::string::npos ? first : arg.find(':', first + 1);
    if (second == std::string::npos)
    {
      std::fprintf(stderr, "not name:crypto_key:file: %s\n", arg.c_str());
      std::exit(2);
    }
    reply r;
    r.name = arg.substr(0, first);
    r.session = envelope::make_key(arg.substr(first + 1, second - first - 1));
    const auto path = arg.substr(second + 1);
    r.body = read_file(path);
    if (!r.session)
    {
      std::fprintf(stderr, "%s: the crypto_key is not base64 of 16 bytes\n", path.c_str());
      std::exit(2);
    }
    // The reply's text: the outer layer, then the data layer's base64, session Blowfish and zlib stream.
    const auto fields = envelope::decode_outer(common, r.body);
    if (!fields || !fields->compress || !fields->session_crypto)
    {
      std::fprintf(stderr, "%s: not a compressed reply under a session\n", path.c_str());
      std::exit(1);
    }
    const auto stream = crypto::blowfish::decrypt(*r.session, crypto::base64::decode(fields->data),
                                                  crypto::blowfish::padding::strict);
    r.text = utils::compression::zlib::decompress(stream);
    if (r.text.empty() || (fields->original_size && *fields->original_size != r.text.size()))
    {
      std::fprintf(stderr, "%s: the data layer does not decode to its text\n", path.c_str());
      std::exit(1);
    }
    r.session_key = fields->session_key;
    r.data_layer = crypto::blowfish::encrypt(*r.session, stream).size();
    r.same = envelope::encode_text(common, r.text, r.options()) == r.body;
    return r;
  }

  // Each envelope step alone on the bytes it sees for the reply, run by `run` (once, or for a time).
  struct step_bench
  {
    const envelope::key& common;
    const reply& r;
    std::vector<unsigned char> buffer;
    std::size_t compressed = 0;
    std::string data_layer, outer, sink;

    step_bench(const envelope::key& common_key, const reply& of)
      : common(common_key), r(of), buffer(utils::compression::zlib::compress_fast_bound(of.text.size()) + 8)
    {
      compressed = utils::compression::zlib::compress_fast(r.text, buffer.data(), buffer.size() - 8);
      data_layer = crypto::blowfish::encrypt(
        *r.session, std::string_view(reinterpret_cast<const char*>(buffer.data()), compressed));
      outer = crypto::base64::encode(data_layer);
      outer.resize((outer.size() + 200) / 8 * 8); // about the outer object's size: the base64 and the other fields
    }

    steps run(const std::function<double(const std::function<void()>&)>& time)
    {
      return {
        time([&] { utils::compression::zlib::compress_fast(r.text, buffer.data(), buffer.size() - 8); }),
        time([&] { crypto::blowfish::encrypt_blocks(*r.session, data_layer.data(), data_layer.size()); }),
        time([&] { sink = crypto::base64::encode(data_layer); }),
        time([&] { crypto::blowfish::encrypt_blocks(common, outer.data(), outer.size()); }),
        time([&] { sink = crypto::base64::encode_lines(outer); }),
      };
    }
  };

  // What was measured of each reply: its encodes' CPU and count, its steps' CPU and rounds.
  struct tally
  {
    double seconds = 0;
    std::uint64_t calls = 0;
    steps step_us{};
    std::uint64_t step_rounds = 0;

    void add(const tally& o)
    {
      seconds += o.seconds;
      calls += o.calls;
      for (std::size_t s = 0; s < step_count; ++s)
      {
        step_us[s] += o.step_us[s];
      }
      step_rounds += o.step_rounds;
    }
  };

  // The lines of each name, in the order the names came: the mean over its replies of each one's CPU a call (each
  // reply weighs the same, as the accounts do in the case), the replies' sizes and spread, then the steps.
  std::string summary(const std::vector<reply>& replies, const std::vector<tally>& tallies)
  {
    std::vector<std::string> names;
    for (const auto& r : replies)
    {
      if (std::find(names.begin(), names.end(), r.name) == names.end())
      {
        names.push_back(r.name);
      }
    }
    std::string out;
    char line[1024];
    for (const auto& name : names)
    {
      double sum = 0, low = 1e18, high = 0;
      steps step_sum{};
      std::size_t n = 0, text_low = SIZE_MAX, text_high = 0, body_low = SIZE_MAX, body_high = 0, data_sum = 0;
      std::uint64_t calls = 0;
      bool same = true;
      for (std::size_t i = 0; i < replies.size(); ++i)
      {
        const auto& r = replies[i];
        const auto& t = tallies[i];
        if (r.name != name || t.calls == 0)
        {
          continue;
        }
        const double us = t.seconds * 1e6 / static_cast<double>(t.calls);
        sum += us;
        low = std::min(low, us);
        high = std::max(high, us);
        for (std::size_t s = 0; s < step_count; ++s)
        {
          step_sum[s] += t.step_rounds ? t.step_us[s] / static_cast<double>(t.step_rounds) : 0;
        }
        ++n;
        calls += t.calls;
        text_low = std::min(text_low, r.text.size());
        text_high = std::max(text_high, r.text.size());
        body_low = std::min(body_low, r.body.size());
        body_high = std::max(body_high, r.body.size());
        data_sum += r.data_layer;
        same = same && r.same;
      }
      if (n == 0)
      {
        continue;
      }
      const double k = static_cast<double>(n);
      std::snprintf(line, sizeof(line),
                    "floor %s %.1f us per reply (%zu replies, %llu encodes; each reply's own %.1f-%.1f us; text "
                    "%zu-%zu B, data layer %zu B on average, body %zu-%zu B; the same bytes as the server's "
                    "replies: %s)\n",
                    name.c_str(), sum / k, n, static_cast<unsigned long long>(calls), low, high, text_low,
                    text_high, data_sum / n, body_low, body_high, same ? "yes" : "NO");
      out += line;
      std::snprintf(line, sizeof(line),
                    "  steps alone: deflate %.1f us, Blowfish of the data layer %.1f us, its base64 %.1f us, "
                    "Blowfish of the outer object %.1f us, the body's base64 %.1f us (sum %.1f)\n",
                    step_sum[0] / k, step_sum[1] / k, step_sum[2] / k, step_sum[3] / k, step_sum[4] / k,
                    (step_sum[0] + step_sum[1] + step_sum[2] + step_sum[3] + step_sum[4]) / k);
      out += line;
    }
    return out;
  }

  // Back to back on this thread, each reply for `seconds` of CPU.
  int run_once(const envelope::key& common, const std::vector<reply>& replies, const double seconds)
  {
    std::vector<tally> tallies(replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i)
    {
      const auto& r = replies[i];
      const auto options = r.options();
      std::string sink;
      std::uint64_t calls = 0;
      const double whole =
        time_of(seconds, [&] { sink = envelope::encode_text(common, r.text, options); }, &calls);
      tallies[i].seconds = whole * static_cast<double>(calls) / 1e6;
      tallies[i].calls = calls;
      step_bench bench(common, r);
      tallies[i].step_us = bench.run([&](const std::function<void()>& step) { return time_of(seconds / 4, step); });
      tallies[i].step_rounds = 1;
    }
    std::fputs(summary(replies, tallies).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }

  // In the load client's slices, on `threads` threads; the summary into the file at the end of the input.
  int run_slices(const envelope::key& common, const std::vector<reply>& replies, const int threads,
                 const std::string& summary_file)
  {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t generation = 0; // a slice's number; the threads run one when it moves on
    bool finished = false;
    int running = 0;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<std::uint64_t> encodes{0};
    std::vector<std::vector<tally>> tallies(static_cast<std::size_t>(threads), std::vector<tally>(replies.size()));

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
      workers.emplace_back([&, t] {
        auto& mine = tallies[static_cast<std::size_t>(t)];
        std::string sink, text;
        std::size_t next = static_cast<std::size_t>(t) % replies.size(); // the threads start apart
        std::uint64_t round = 0, seen = 0;
        for (;;)
        {
          std::chrono::steady_clock::time_point until;
          {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return finished || generation != seen; });
            if (finished)
            {
              return;
            }
            seen = generation;
            until = deadline;
          }
          std::uint64_t count = 0;
          while (std::chrono::steady_clock::now() < until)
          {
            const auto& r = replies[next];
            auto& tally = mine[next];
            const auto options = r.options();
            // The text in this thread's caches, as the server's is when it has just written it; not timed.
            text.assign(r.text);
            const double started = cpu_seconds();
            sink = envelope::encode_text(common, text, options);
            tally.seconds += cpu_seconds() - started;
            ++tally.calls;
            ++count;
            if (++round % (16 * replies.size()) < replies.size())
            {
              step_bench bench(common, r);
              const auto s = bench.run([](const std::function<void()>& step) {
                const double before = cpu_seconds();
                step();
                return (cpu_seconds() - before) * 1e6;
              });
              for (std::size_t k = 0; k < step_count; ++k)
              {
                tally.step_us[k] += s[k];
              }
              ++tally.step_rounds;
            }
            next = (next + 1) % replies.size();
          }
          encodes += count;
          std::lock_guard lock(mutex);
          if (--running == 0)
          {
            changed.notify_all();
          }
        }
      });
    }

    // A warm round of every reply before the first slice: buffers grown, code and tables in the caches.
    {
      std::string sink;
      for (const auto& r : replies)
      {
        sink = envelope::encode_text(common, r.text, r.options());
      }
    }
    for (long long ms = 0; std::scanf(" run %lld", &ms) == 1;)
    {
      const auto started = std::chrono::steady_clock::now();
      const auto before = encodes.load();
      {
        std::lock_guard lock(mutex);
        deadline = started + std::chrono::milliseconds(ms);
        running = threads;
        ++generation;
      }
      changed.notify_all();
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == 0; });
      }
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::printf("slice %llu %.0f\n", static_cast<unsigned long long>(encodes.load() - before), elapsed * 1e6);
      std::fflush(stdout);
    }
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    changed.notify_all();
    for (auto& w : workers)
    {
      w.join();
    }
    std::vector<tally> total(replies.size());
    for (const auto& of_thread : tallies)
    {
      for (std::size_t i = 0; i < replies.size(); ++i)
      {
        total[i].add(of_thread[i]);
      }
    }
    std::ofstream out(summary_file, std::ios::binary);
    out << summary(replies, total);
    return out.good() ? 0 : 1;
  }
}

int main(int argc, char** argv)
{
  const bool slices = argc > 2 && std::string(argv[2]) == "-slices";
  const int first_reply = slices ? 5 : 3;
  if (argc <= first_reply)
  {
    std::fprintf(stderr,
                 "usage: %s envelope_key seconds name:crypto_key:reply_file...\n"
                 "       %s envelope_key -slices threads summary_file name:crypto_key:reply_file...\n",
                 argv[0], argv[0]);
    return 2;
  }
  const auto common = envelope::make_key(argv[1]);
  if (!common)
  {
    std::fprintf(stderr, "the envelope key is not base64 of 16 bytes\n");
    return 2;
  }
  std::vector<reply> replies;
  for (int a = first_reply; a < argc; ++a)
  {
    replies.push_back(load(*common, argv[a]));
  }
  if (slices)
  {
    const int threads = std::clamp(std::atoi(argv[3]), 1, 64);
    return run_slices(*common, replies, threads, argv[4]);
  }
  const double seconds = std::atof(argv[2]);
  if (seconds <= 0)
  {
    std::fprintf(stderr, "no seconds\n");
    return 2;
  }
  return run_once(*common, replies, seconds);
}
