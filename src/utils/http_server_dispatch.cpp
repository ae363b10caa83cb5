// Running a complete request: on the polling thread that read it (the independent lane) or on the worker pool,
// whose queue the polling threads fill once a pass; the reply is handed back to the polling thread to send.
#include <algorithm>
#include <exception>
#include <mutex>

#include "utils/http_server_internal.hpp"
#include "utils/log.hpp"

namespace utils
{
  enum MHD_Result http_server_access::dispatch(poller& p, MHD_Connection* connection, request_context& ctx)
  {
    // A request the independent lane picks is answered at once; any other waits, its connection suspended, for
    // the end of this pass, which queues what the pass read for the workers (hand_to_workers).
    auto& server = *p.server;
    if (server.independent_selector_ && ctx.request.body.size() <= http_server::max_inline_body_size &&
        server.independent_selector_(ctx.request))
    {
      server.run_handler(ctx);
      server.release_body(ctx);
      return http_detail::queue_reply(connection, ctx.response);
    }
    ctx.suspended = true;
    ++p.suspended;
    MHD_suspend_connection(connection);
    p.ready.push(&ctx);
    return MHD_YES;
  }

  void http_server::request_queue::push(request_context* ctx) noexcept
  {
    ctx->next = nullptr;
    (tail ? tail->next : head) = ctx;
    tail = ctx;
    ++size;
  }

  void http_server::request_queue::append(request_queue& other) noexcept
  {
    if (other.empty())
    {
      return;
    }
    (tail ? tail->next : head) = other.head;
    tail = other.tail;
    size += other.size;
    other = {};
  }

  http_server::request_context* http_server::request_queue::pop() noexcept
  {
    auto* ctx = head;
    if (ctx)
    {
      head = ctx->next;
      if (!head)
      {
        tail = nullptr;
      }
      ctx->next = nullptr;
      --size;
    }
    return ctx;
  }

  void http_server::hand_back(request_context& ctx) noexcept
  {
    // Once resumed, the connection may be answered and the context freed at any moment.
    poller& owner = *ctx.owner;
    ctx.done = true;
    MHD_resume_connection(ctx.connection);
    // The daemon's own wake-up channel is not among what its polling thread waits for.
    owner.wake();
  }

  void http_server::refuse(request_context& ctx) noexcept
  {
    release_body(ctx);
    ctx.response = {};
    ctx.response.status = 503;
    hand_back(ctx);
  }

  void http_server::hand_to_workers(poller& p) noexcept
  {
    if (p.ready.empty())
    {
      return;
    }
    // One lock for the whole pass, and a wake-up only for workers that wait and are needed.
    std::size_t wake = 0;
    bool all = false;
    {
      std::lock_guard lock(queue_mutex_);
      if (!stopping_)
      {
        wake = std::min(p.ready.size, idle_workers_);
        all = wake == idle_workers_;
        queue_.append(p.ready);
      }
    }
    while (request_context* ctx = p.ready.pop())
    {
      refuse(*ctx);
    }
    if (all && wake > 0)
    {
      queue_cv_.notify_all();
    }
    else
    {
      for (std::size_t i = 0; i < wake; ++i)
      {
        queue_cv_.notify_one();
      }
    }
  }

  void http_server::run_handler(request_context& ctx)
  {
    // What a request makes the server log counts against the log's budget for client-caused lines.
    const log::client_scope client_lines;
    try
    {
      if (handler_)
      {
        handler_(ctx.request, ctx.response);
      }
      else
      {
        ctx.response.status = 404;
      }
    }
    catch (const std::exception& e)
    {
      console::print(1, "Error handling request %s: %s\n", log::client_text(ctx.request.uri).c_str(),
                     log::client_text(e.what(), log::max_error_text).c_str());
      ctx.response = {};
      ctx.response.status = 500;
    }
    catch (...)
    {
      console::print(1, "Error handling request %s\n", log::client_text(ctx.request.uri).c_str());
      ctx.response = {};
      ctx.response.status = 500;
    }
  }

  void http_server::worker_loop()
  {
    for (;;)
    {
      request_context* ctx = nullptr;
      {
        std::unique_lock lock(queue_mutex_);
        while (!stopping_ && queue_.empty())
        {
          ++idle_workers_;
          queue_cv_.wait(lock);
          --idle_workers_;
        }
        if (stopping_)
        {
          return;
        }
        ctx = queue_.pop();
      }
      run_handler(*ctx);
      release_body(*ctx);
      hand_back(*ctx);
    }
  }
}
