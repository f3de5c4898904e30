set pagination off
set confirm off
target remote 127.0.0.1:@PORT@
load
set var spin = 1
continue
info symbol $pc
print spin
set var spin = 0
continue
