set pagination off
set confirm off
target remote 127.0.0.1:@PORT@
load
set var spin = 1
# Into the spin loop first, so that the Ctrl-C of the second resume finds
# the program there whatever the machine's load.
break run
continue
delete
continue
info symbol $pc
print spin
set var spin = 0
continue
