# gdb settings for trellow-sim --gdb: gdb -x scripts/trellow-sim.gdb ...
#
# A monitor command may change the core behind gdb's back (monitor reset
# puts every register at its reset value), and gdb keeps showing the
# registers it read before until the next stop. Re-read them after each one.
define hookpost-monitor
  maintenance flush register-cache
end
