// Chromium run as another user of the machine, whose own program holds the second port
// while ours holds the first: the page must get its answer from its own user's program.
'use strict';

const { runEngine } = require('./runner');
const chromium = require('./chromium.test');

if (require.main === module) runEngine({ ...chromium, name: 'chromium-other-user', otherUser: true });
