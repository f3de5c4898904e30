# Why did the third pass's DATA packet leave late (00:02:47, not 00:02:46)?
#   ./build/host/bin/velkor-chip --scenario tests/scenario/data_slot_race.toml \
#       --out out-race --gdb 3333
#   gdb-multiarch -ex 'target remote 127.0.0.1:3333' -x tests/gdb/race_session.gdb \
#       build/arm/bin/velkor.elf
set pagination off
set confirm off
# The late transmission: the third DATA packet handed to the transceiver.
break EZRADIO_StartTx
ignore 1 2
continue
monitor time
backtrace
delete
# Back to where the slot learned it should send: the store that cleared
# transmitData, and before it the one that set it.
watch transmitData
reverse-continue
reverse-continue
backtrace
monitor time
print transmitData
# The slot was printing a received frame when the delay ran out; forward
# from here, the core sleeps until the clock's next tick.
delete
continue
