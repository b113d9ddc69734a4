# scipy.sparse's natural loops for bench/family.R, in a process of their own:
#   python3 bench/family_scipy.py STEM N pairwise|suffix [warm]
# reads the matrices STEM-1 ... STEM-4 (CSC slots written by bench/family.R) and
# prints "seconds peak_extra_MB nonzeros_of_S" (warm: of the second run of the
# loop in this process).
import sys, time
import numpy as np
import scipy.sparse as sp

stem, n, method = sys.argv[1], int(float(sys.argv[2])), sys.argv[3]
ms = []
for k in range(1, 5):
    f = f"{stem}-{k}"
    p = np.fromfile(f + ".p", dtype=np.int32)
    i = np.fromfile(f + ".i", dtype=np.int32)
    x = np.fromfile(f + ".x")
    ms.append(sp.csc_matrix((x, i, p), shape=(n, n)))

def status_kb(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])

def loop():
    K = len(ms)
    S = None
    if method == "pairwise":
        for a in range(K - 1):
            for b in range(a + 1, K):
                P = ms[a] @ ms[b]
                S = P + P.T if S is None else S + P + P.T
    else:
        R = ms[K - 1]
        for a in reversed(range(K - 1)):
            if a < K - 2:
                R = R + ms[a + 1]
            P = ms[a] @ R
            S = P + P.T if S is None else S + P + P.T
    return S

if len(sys.argv) > 4 and sys.argv[4] == "warm":
    loop()
open("/proc/self/clear_refs", "w").write("5")
before = status_kb("VmRSS")
t0 = time.perf_counter()
S = loop()
seconds = time.perf_counter() - t0
print(f"{seconds:.4f} {(status_kb('VmHWM') - before) / 1024:.1f} {S.count_nonzero()}")
