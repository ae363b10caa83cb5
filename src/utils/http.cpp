#include "utils/http.hpp"

#include <chrono>
#include <exception>
#include <mutex>

#include <curl/curl.h>

namespace utils::http
{
  namespace
  {
    // curl_global_init is not thread-safe; it runs once, before the first handle.
    void global_init()
    {
      static std::once_flag once;
      std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    std::mutex ca_mutex;
    std::string ca_file;

    std::string get_ca_file()
    {
      std::lock_guard lock(ca_mutex);
      return ca_file;
    }

    struct transfer_context
    {
      const progress_callback* progress = nullptr;
      std::exception_ptr exception;
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    };

    size_t write_body(char* data, size_t size, size_t count, void* user)
    {
      static_cast<std::string*>(user)->append(data, size * count);
      return size * count;
    }

    int progress_hook(void* user, curl_off_t downloaded, curl_off_t total, curl_off_t, curl_off_t)
    {
      auto& context = *static_cast<transfer_context*>(user);
      if (!context.progress || !*context.progress)
      {
        return 0;
      }
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                             context.start).count();
      try
      {
        (*context.progress)(downloaded, total, downloaded / std::max<std::int64_t>(elapsed, 1));
        return 0;
      }
      catch (...)
      {
        context.exception = std::current_exception();
        return 1;
      }
    }

    // One easy handle with its header list; both are freed on every path.
    class transfer
    {
    public:
      transfer(const std::string& url, const headers& request_headers, const progress_callback& progress)
      {
        global_init();
        handle_ = curl_easy_init();
        if (!handle_)
        {
          return;
        }
        for (const auto& [name, value] : request_headers)
        {
          list_ = curl_slist_append(list_, (name + ": " + value).c_str());
        }
        context_.progress = &progress;

        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list_);
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &write_body);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &progress_hook);
        curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &context_);
        curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
        // Bounded transfers; no signals, since any thread may call.
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, total_timeout_ms);
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
        if (const auto ca = get_ca_file(); !ca.empty())
        {
          curl_easy_setopt(handle_, CURLOPT_CAINFO, ca.c_str());
        }
      }

      ~transfer()
      {
        if (list_)
        {
          curl_slist_free_all(list_);
        }
        if (handle_)
        {
          curl_easy_cleanup(handle_);
        }
      }

      transfer(const transfer&) = delete;
      transfer& operator=(const transfer&) = delete;

      CURL* handle() const { return handle_; }

      // Runs the transfer; true when it completed. Rethrows what the progress callback threw.
      bool perform()
      {
        const auto code = curl_easy_perform(handle_);
        if (code == CURLE_OK)
        {
          return true;
        }
        if (context_.exception)
        {
          std::rethrow_exception(context_.exception);
        }
        return false;
      }

      std::string& body() { return body_; }

    private:
      CURL* handle_ = nullptr;
      curl_slist* list_ = nullptr;
      std::string body_;
      transfer_context context_;
    };
  }

  std::optional<std::string> get_data(const std::string& url, const headers& request_headers,
                                      const progress_callback& progress)
  {
    transfer t(url, request_headers, progress);
    if (!t.handle() || !t.perform())
    {
      return std::nullopt;
    }
    return std::move(t.body());
  }

  std::optional<result> post_data(const std::string& url, const std::string& data, const headers& request_headers,
                                  const progress_callback& progress)
  {
    transfer t(url, request_headers, progress);
    if (!t.handle())
    {
      return std::nullopt;
    }
    curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDS, data.data());
    curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(t.handle(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.handle(), CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(t.handle(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    if (!t.perform())
    {
      return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(t.handle(), CURLINFO_RESPONSE_CODE, &status);
    return result{std::move(t.body()), static_cast<std::int32_t>(status)};
  }

  std::string escape(const std::string_view value)
  {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value)
    {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~')
      {
        out.push_back(ch);
      }
      else
      {
        out.push_back('%');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
      }
    }
    return out;
  }

  void set_ca_file_for_tests(std::string path)
  {
    std::lock_guard lock(ca_mutex);
    ca_file = std::move(path);
  }
}
