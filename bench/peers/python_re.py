# W2, W3 and W6 by Python's re on FILE, best of three (CPU seconds).
import re, sys, time
text = open(sys.argv[1], 'rb').read()
def best(f):
    b = float('inf')
    for _ in range(3):
        c = time.process_time(); f(); b = min(b, time.process_time() - c)
    return b
d = re.compile(rb'[0-9]+'); c2 = re.compile(rb'user=(u[0-9]+) status=(ok|fail)')
print("Python W2 %.3f" % best(lambda: sum(1 for _ in d.finditer(text))))
print("Python W3 %.3f" % best(lambda: sum(1 for _ in c2.finditer(text))))
print("Python W6 %.3f" % best(lambda: d.sub(b'#', text)))
