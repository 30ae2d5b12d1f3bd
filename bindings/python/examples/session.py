import numpy as np
import hazkit  # pip install bindings/python carries both builds

# The aml data of R's survival package: weeks to relapse or censoring,
# 1 = relapse, and whether chemotherapy was maintained.
time = np.array([9, 13, 13, 18, 23, 28, 31, 34, 45, 48, 161,
                 5, 5, 8, 8, 12, 16, 23, 27, 30, 33, 43, 45], dtype=float)
status = np.array([1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0,
                   1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1])
maintained = np.r_[np.ones(11, bool), np.zeros(12, bool)]

# Kaplan-Meier per arm: frames indexed by time (pandas), the median and its
# band (log-log by default; conf_type="log" gives R survfit's).
km = hazkit.KaplanMeier().fit(time[maintained], status[maintained], label="Maintained")
other = hazkit.KaplanMeier().fit(time[~maintained], status[~maintained],
                                 label="Nonmaintained")
print(km.survival_function_.join(km.confidence_interval_).head())
print(km.median_survival_time_, km.median_confidence_interval())
print(other.median_survival_time_, other.median_confidence_interval())

# Both curves with their 95% bands and censoring marks, on one matplotlib axes.
ax = km.plot()
other.plot(ax=ax)
ax.set_xlabel("weeks")
ax.figure.savefig("km-aml.png")

# Nelson-Aalen: the variance reported is the library's, sum d(r-d)/r^3;
# variance="poisson" gives R survfit's, sum d/r^2.
na = hazkit.NelsonAalen().fit(time, status)
na_survfit = hazkit.NelsonAalen(variance="poisson").fit(time, status)
print(na.cumulative_hazard_.tail(3))
print(na.variance[-3:], na_survfit.variance[-3:])

# Underneath: the data prepared for the routines and the library's
# Kaplan-Meier with Greenwood's variance, one value per distinct time.
d = hazkit.prepare(time, status)
print(d)
per_time = hazkit.kaplan_meier(d)
print(per_time.time[:4], per_time.estimate[:4])
print(hazkit.library().build)
