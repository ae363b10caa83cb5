#pragma once

// The processor count that the server sizes its thread pools by.
namespace platform
{
  // The CPUs this process may run on (its affinity mask, as taskset or a cgroup's cpuset sets it), at least 1;
  // the online processors when the mask cannot be read.
  unsigned usable_cores();
}
