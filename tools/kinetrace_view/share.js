"use strict";
window.kinetraceFeatures = window.kinetraceFeatures || {};
window.kinetraceFeatures.share = { open() {} };
