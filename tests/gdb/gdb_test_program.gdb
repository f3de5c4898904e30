set pagination off
set confirm off
target remote 127.0.0.1:@PORT@
load
info symbol $pc
break add_values
continue
print values[2]
print count
print/x $sp
set var values[3] = 41
finish
print calls
stepi
info registers pc
continue
