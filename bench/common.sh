# Shell functions the load test and the flood test share; sourced, not run.

# Exits with a message unless the value is a whole number from min to max.
bounded() { # value min max name
  if ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt "$2" ] || [ "$1" -gt "$3" ]; then
    echo "$4 must be a number from $2 to $3" >&2
    exit 2
  fi
}

# A free port below the ephemeral range, which the drives' own connections take their ports from.
free_port() {
  python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for port in random.sample(range(10000, low), low - 10000):
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}

# Waits up to 10 s for something to listen on the loopback port.
wait_port() {
  for _ in $(seq 1 2000); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.005
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Stops the server started as server_pid with its stdin held open on descriptor 4: "quit" at its console.
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    echo quit >&4 || true
    exec 4>&-
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
