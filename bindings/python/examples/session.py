import numpy as np
import hazkit

# Load a build: the file named by the environment variable HAZKIT_LIBRARY;
# hazkit.load("<dir>/libhazkit_tarn.so") names one directly.
lib = hazkit.load()
print(lib.build)

# The aml data of R's survival package: weeks to relapse or censoring,
# 1 = relapse, and whether chemotherapy was maintained.
time = np.array([9, 13, 13, 18, 23, 28, 31, 34, 45, 48, 161,
                 5, 5, 8, 8, 12, 16, 23, 27, 30, 33, 43, 45], dtype=float)
status = np.array([1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0,
                   1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1])
maintained = np.r_[np.ones(11), np.zeros(12)]

# Raw data in any order: sorted by time (stably), distinct times ranked,
# covariates padded to the 22 the library uses.
d = hazkit.prepare(time, status, maintained, names=["maintained"])
print(d)
print(time[d.order][:5])  # d.order is the permutation applied

# Kaplan-Meier survival with Greenwood's variance, one value per distinct time.
km = hazkit.kaplan_meier(d)
for row in zip(km.time[:4], km.n_risk, km.n_event, km.estimate, km.variance):
    print("%5g %3g %2g %.6f %.6f" % row)

# Breslow's cumulative baseline hazard at covariates 0 for a Cox fit's
# coefficient (R: coxph(Surv(time, status) ~ I(x == "Maintained"), aml,
# ties = "breslow")) and, with its variance, the variance of the hazard.
beta = [-0.9042197236857008]
vcov = [[0.26239791853748223]]
bh = hazkit.breslow(d, beta, vcov)
for row in zip(bh.time[-3:], bh.estimate[-3:], bh.variance[-3:]):
    print("%5g %.6f %.6f" % row)
