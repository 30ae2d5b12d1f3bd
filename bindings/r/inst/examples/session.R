library(hazkit)
library(survival)  # for the aml data and a Cox fit to compare with

# Load a build: the file named by options(hazkit.library = ...) or by the
# environment variable HAZKIT_LIBRARY; hz_load("<dir>/libhazkit_tarn.so")
# names one directly.
hz_load()
hz_library()$build

# Raw data in any order: sorted by time (stably), distinct times ranked,
# covariates padded to the 22 the library uses.
d <- hz_prepare(aml$time, aml$status, cbind(maintained = aml$x == "Maintained"))
d
aml$time[d$order][1:5]  # d$order is the permutation applied

# Kaplan-Meier survival with Greenwood's variance, one row per distinct time.
km <- hz_kaplan_meier(d)
head(km, 4)

# Breslow's cumulative baseline hazard at covariates 0 for a Cox fit's
# coefficients; with vcov the variance includes the coefficients' part.
fit <- coxph(Surv(time, status) ~ I(x == "Maintained"), data = aml, ties = "breslow")
bh <- hz_breslow(d, coef(fit), vcov(fit))
tail(bh, 3)
